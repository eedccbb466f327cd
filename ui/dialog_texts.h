// Every text the dialog shows the operator, and the one mapping from a reply's outcome and a
// transfer's progress to the result box. Texts are UTF-8.
#pragma once

#include <string>

#include "net/reply_event.h"
#include "transfer/transfer_engine.h"

namespace linkprobe::ui {

// Result box.
inline constexpr const char* kTextOk = "操作成功";
inline constexpr const char* kTextRefused = "操作失败，可能密码错误";
inline constexpr const char* kTextPasswordChanged = "密码修改成功!";
inline constexpr const char* kTextReceiveFailed = "接受数据失败!";
inline constexpr const char* kTextTransferDone = "写入完成";
inline constexpr const char* kTextTransferFailed = "写入失败";

// Message boxes.
inline constexpr const char* kCommandBusyText = "正在写入文件，请稍后！";
inline constexpr const char* kTransferBusyText = "已经处于写入文件当中，请稍后！";
inline constexpr const char* kSelectDeviceText = "请先选中需要保存设置的设备！";
inline constexpr const char* kPasswordsDifferText = "两次输入的密码不相同！";
inline constexpr const char* kPasswordTooLongText = "密码长度不能超过15！";
inline constexpr const char* kReadFileFailedText = "读取 index.html 失败！";
inline constexpr const char* kFileTooLargeText = "文件超出闪存大小！";
// Shown by the configuration write when a port box reads outside 0..65535; nothing is sent.
inline constexpr const char* kServicePortRangeText = "服务端口必须在 0 到 65535 之间！";
inline constexpr const char* kTargetPortRangeText = "目标端口必须在 0 到 65535 之间！";
// Shown at start-up when the endpoint cannot be opened; %1 is the port or the interface.
inline constexpr const char* kPortUnavailableText = "无法打开 UDP 端口 %1，可能已被其他程序占用！";
inline constexpr const char* kInterfaceUnavailableText = "无法使用网络接口 %1！";

// The result box text for a reply event.
const char* ResultText(net::ReplyOutcome outcome);

// The result box text for WM_FILE_PROGRESS: "写入失败", "写入完成", or "已写入 %2d%%".
std::string ProgressText(const transfer::TransferProgress& progress);

}  // namespace linkprobe::ui
