<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>linkprobe</name>
    <message>
        <source>TCP 服务端</source>
        <translation>TCP server</translation>
    </message>
    <message>
        <source>TCP 客户端</source>
        <translation>TCP client</translation>
    </message>
    <message>
        <source>HTTP 服务端</source>
        <translation>HTTP server</translation>
    </message>
    <message>
        <source>HTTP 客户端</source>
        <translation>HTTP client</translation>
    </message>
    <message>
        <source>操作成功</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>操作失败，可能密码错误</source>
        <translation>Failed (wrong password?)</translation>
    </message>
    <message>
        <source>密码修改成功!</source>
        <translation>Password changed</translation>
    </message>
    <message>
        <source>接受数据失败!</source>
        <translation>Unreadable reply</translation>
    </message>
    <message>
        <source>写入完成</source>
        <translation>Upload complete</translation>
    </message>
    <message>
        <source>写入失败</source>
        <translation>Upload failed</translation>
    </message>
    <message>
        <source>正在写入文件，请稍后！</source>
        <translation>A file is being uploaded. Please wait until it has finished.</translation>
    </message>
    <message>
        <source>已经处于写入文件当中，请稍后！</source>
        <translation>An upload is already running. Please wait until it has finished.</translation>
    </message>
    <message>
        <source>请先选中需要保存设置的设备！</source>
        <translation>Select a device in the list first.</translation>
    </message>
    <message>
        <source>两次输入的密码不相同！</source>
        <translation>The two new passwords do not match.</translation>
    </message>
    <message>
        <source>密码长度不能超过15！</source>
        <translation>The new password is too long: 15 bytes at most.</translation>
    </message>
    <message>
        <source>读取 index.html 失败！</source>
        <translation>Cannot read index.html.</translation>
    </message>
    <message>
        <source>文件超出闪存大小！</source>
        <translation>The file is too large for the device&apos;s flash memory.</translation>
    </message>
    <message>
        <source>服务端口必须在 0 到 65535 之间！</source>
        <translation>The device&apos;s port must be between 0 and 65535.</translation>
    </message>
    <message>
        <source>目标端口必须在 0 到 65535 之间！</source>
        <translation>The host port must be between 0 and 65535.</translation>
    </message>
    <message>
        <source>无法打开 UDP 端口 %1，可能已被其他程序占用！</source>
        <translation>Cannot open UDP port %1. Another program may be using it.</translation>
    </message>
    <message>
        <source>无法使用网络接口 %1！</source>
        <translation>Cannot use network interface %1.</translation>
    </message>
    <message>
        <source>无法创建 UDP 套接字！</source>
        <translation>Cannot create a UDP socket.</translation>
    </message>
    <message>
        <source>已写入 %1%</source>
        <translation>Uploaded %1%</translation>
    </message>
    <message>
        <source>别名</source>
        <translation>Alias</translation>
    </message>
    <message>
        <source>IP 地址 %1 也被以下设备使用：%2</source>
        <translation>IP address %1 is also used by: %2</translation>
    </message>
    <message>
        <source>最近 %1 轮搜索没有回应</source>
        <translation>No answer to the last %1 searches</translation>
    </message>
    <message>
        <source>最后一次回应：%1</source>
        <translation>Last seen: %1</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>别名：</source>
        <translation>Alias:</translation>
    </message>
    <message>
        <source>设备IP：</source>
        <translation>IP:</translation>
    </message>
    <message>
        <source>子网掩码：</source>
        <translation>Netmask:</translation>
    </message>
    <message>
        <source>网关：</source>
        <translation>Gateway:</translation>
    </message>
    <message>
        <source>工作模式：</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>目标IP：</source>
        <translation>Host IP:</translation>
    </message>
    <message>
        <source>目标端口：</source>
        <translation>Host port:</translation>
    </message>
    <message>
        <source>服务端口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>写入配置</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>基本配置</source>
        <translation>Basic settings</translation>
    </message>
    <message>
        <source>其他配置</source>
        <translation>Other settings</translation>
    </message>
    <message>
        <source>写入URI</source>
        <translation>Set URI</translation>
    </message>
    <message>
        <source>写入文件</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Pass:</translation>
    </message>
    <message>
        <source>操作结果：</source>
        <translation>Result:</translation>
    </message>
    <message>
        <source>设置密码</source>
        <translation>Set pass</translation>
    </message>
    <message>
        <source>（再次输入）</source>
        <translation>Type again:</translation>
    </message>
    <message>
        <source>擦除固件</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>重启设备</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>清空设备列表，重新搜索设备</source>
        <translation>Clear the device list and search for devices again</translation>
    </message>
    <message>
        <source>关闭本程序</source>
        <translation>Close the program</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>Device list</translation>
    </message>
    <message>
        <source>本网段中回应搜索的设备；双击一行或按回车键读取选中设备的配置</source>
        <translation>Devices that answered the search on this network segment; double-click a row or press Enter to read the selected device&apos;s settings</translation>
    </message>
    <message>
        <source>设备的名称，最多 20 字节</source>
        <translation>The device&apos;s name, at most 20 bytes</translation>
    </message>
    <message>
        <source>目标端口</source>
        <translation>Host port</translation>
    </message>
    <message>
        <source>客户端模式下设备连接的服务器端口</source>
        <translation>The port of the host (server) the device connects to in client mode</translation>
    </message>
    <message>
        <source>设备IP</source>
        <translation>Device IP address</translation>
    </message>
    <message>
        <source>设备自己的 IP 地址</source>
        <translation>The device&apos;s own IP address</translation>
    </message>
    <message>
        <source>子网掩码</source>
        <translation>Subnet mask</translation>
    </message>
    <message>
        <source>设备所在网段的子网掩码</source>
        <translation>The subnet mask of the device&apos;s network</translation>
    </message>
    <message>
        <source>网关</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>设备的默认网关</source>
        <translation>The device&apos;s default gateway</translation>
    </message>
    <message>
        <source>工作模式</source>
        <translation>Work mode</translation>
    </message>
    <message>
        <source>设备作为 TCP 或 HTTP 的服务端还是客户端工作</source>
        <translation>Whether the device works as a TCP or HTTP server or client</translation>
    </message>
    <message>
        <source>目标IP</source>
        <translation>Host IP address</translation>
    </message>
    <message>
        <source>客户端模式下设备连接的服务器地址</source>
        <translation>The address of the host (server) the device connects to in client mode</translation>
    </message>
    <message>
        <source>服务端口</source>
        <translation>Device port</translation>
    </message>
    <message>
        <source>服务端模式下设备监听的端口</source>
        <translation>The port the device listens on in server mode</translation>
    </message>
    <message>
        <source>把基本配置写入选中的设备</source>
        <translation>Write the basic settings to the selected device</translation>
    </message>
    <message>
        <source>URI</source>
        <translation>URI</translation>
    </message>
    <message>
        <source>设备使用的 URI</source>
        <translation>The URI the device uses</translation>
    </message>
    <message>
        <source>把 URI 写入选中的设备</source>
        <translation>Write the URI to the selected device</translation>
    </message>
    <message>
        <source>把网页文件写入选中设备的闪存</source>
        <translation>Upload the web page file into the selected device&apos;s flash memory</translation>
    </message>
    <message>
        <source>操作结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>设备对上一个命令的回答</source>
        <translation>The device&apos;s answer to the last command</translation>
    </message>
    <message>
        <source>网页文件</source>
        <translation>Web page file</translation>
    </message>
    <message>
        <source>要写入设备的网页文件；文件不存在时使用内置的默认网页</source>
        <translation>The web page file to upload; when it does not exist, the built-in default page is used</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>设备的当前密码，每个命令都用它加密</source>
        <translation>The device&apos;s current password, which encrypts every command</translation>
    </message>
    <message>
        <source>把新密码设置到选中的设备</source>
        <translation>Give the selected device the new password</translation>
    </message>
    <message>
        <source>新密码</source>
        <translation>New password</translation>
    </message>
    <message>
        <source>设备的新密码，最多 15 字节</source>
        <translation>The device&apos;s new password, at most 15 bytes</translation>
    </message>
    <message>
        <source>再次输入新密码</source>
        <translation>Confirm new password</translation>
    </message>
    <message>
        <source>再次输入新密码以确认</source>
        <translation>Enter the new password again to confirm it</translation>
    </message>
    <message>
        <source>擦除设备固件（本版本不提供）</source>
        <translation>Erase the device&apos;s firmware (not available in this version)</translation>
    </message>
    <message>
        <source>重启选中的设备</source>
        <translation>Restart the selected device</translation>
    </message>
    <message>
        <source>目标IP %1 是%2</source>
        <translation>Host IP %1 is %2</translation>
    </message>
    <message>
        <source>设备IP %1 是%2</source>
        <translation>Device IP %1 is %2</translation>
    </message>
    <message>
        <source>子网掩码 0.0.0.0 不划分子网：所有地址都会被当作本网段地址</source>
        <translation>Subnet mask 0.0.0.0 makes no subnet: every address would count as local</translation>
    </message>
    <message>
        <source>子网掩码 %1 不连续</source>
        <translation>Subnet mask %1 has gaps (it is not contiguous)</translation>
    </message>
    <message>
        <source>设备IP %1 是子网 %2 的网络地址</source>
        <translation>Device IP %1 is the network address of subnet %2</translation>
    </message>
    <message>
        <source>设备IP %1 是子网 %2 的广播地址</source>
        <translation>Device IP %1 is the broadcast address of subnet %2</translation>
    </message>
    <message>
        <source>网关 %1 与设备IP相同</source>
        <translation>Gateway %1 is the device IP itself</translation>
    </message>
    <message>
        <source>网关 %1 不在设备IP %2 所在的子网 %3 中</source>
        <translation>Gateway %1 is outside subnet %3 of device IP %2</translation>
    </message>
    <message>
        <source>网关 %1 是子网 %2 的广播地址</source>
        <translation>Gateway %1 is the broadcast address of subnet %2</translation>
    </message>
    <message>
        <source>设备IP %1 已被列表中的其他设备使用：%2</source>
        <translation>Device IP %1 is already used by another listed device: %2</translation>
    </message>
    <message>
        <source>全零地址</source>
        <translation>the all-zero address</translation>
    </message>
    <message>
        <source>受限广播地址</source>
        <translation>the limited broadcast address</translation>
    </message>
    <message>
        <source>组播地址</source>
        <translation>a multicast address</translation>
    </message>
    <message>
        <source>回环地址</source>
        <translation>a loopback address</translation>
    </message>
    <message>
        <source>要写入的配置有以下问题：
%1
仍然写入吗？</source>
        <translation>The settings to write have these problems:
%1
Write them anyway?</translation>
    </message>
    <message>
        <source>别名不能超过 20 字节（一个汉字占 2 字节）！</source>
        <translation>The alias is too long: the device holds 20 bytes (a Chinese character takes 2).</translation>
    </message>
    <message>
        <source>别名含有设备无法保存的字符！</source>
        <translation>The alias has characters the device cannot store.</translation>
    </message>
    <message>
        <source>设备没有回应</source>
        <translation>No device answered</translation>
    </message>
    <message>
        <source>这些设置不是从选中的设备读取的。仍然写入选中的设备吗？</source>
        <translation>These settings were not read from the selected device. Write them to it anyway?</translation>
    </message>
    <message>
        <source>新密码为空，设备将不再有密码。继续吗？</source>
        <translation>The new password is empty: the device will have no password. Continue?</translation>
    </message>
    <message>
        <source>正在写入网页文件，现在退出会在设备上留下不完整的网页。仍然退出吗？</source>
        <translation>The web page is being written. Leaving now leaves an incomplete page on the device. Exit anyway?</translation>
    </message>
    <message>
        <source>设备表已满（%2 台）：%1 个设备的回应未列出</source>
        <translation>Device table full (%2): %1 answers from devices not listed</translation>
    </message>
</context>
</TS>
