// The mapping from outcomes to the dialog's result texts, and what each control is called.
#include "dialog/dialog_texts.h"

#include <array>
#include <cstdio>

#include "dialog/dialog_template.h"

namespace linkprobe::dialog {

namespace {

// Template order. Labels are given by their template text so that both stay one string.
constexpr std::array<ControlDescription, 23> kDescriptions{{
    {IDC_REFRESH, nullptr, nullptr, QT_TRANSLATE_NOOP("linkprobe", "清空设备列表，重新搜索设备")},
    {IDC_EXIT, nullptr, nullptr, QT_TRANSLATE_NOOP("linkprobe", "关闭本程序")},
    {IDC_DEVICE_LIST, nullptr, QT_TRANSLATE_NOOP("linkprobe", "设备列表"),
     QT_TRANSLATE_NOOP("linkprobe",
                       "本网段中回应搜索的设备；双击一行或按回车键读取选中设备的配置")},
    {IDC_ALIAS, "别名：", QT_TRANSLATE_NOOP("linkprobe", "别名"),
     QT_TRANSLATE_NOOP("linkprobe", "设备的名称，最多 20 字节")},
    {IDC_TARGET_PORT, "目标端口：", QT_TRANSLATE_NOOP("linkprobe", "目标端口"),
     QT_TRANSLATE_NOOP("linkprobe", "客户端模式下设备连接的服务器端口")},
    {IDC_DEVICE_IP, "设备IP：", QT_TRANSLATE_NOOP("linkprobe", "设备IP"),
     QT_TRANSLATE_NOOP("linkprobe", "设备自己的 IP 地址")},
    {IDC_SUBNET_MASK, "子网掩码：", QT_TRANSLATE_NOOP("linkprobe", "子网掩码"),
     QT_TRANSLATE_NOOP("linkprobe", "设备所在网段的子网掩码")},
    {IDC_GATEWAY, "网关：", QT_TRANSLATE_NOOP("linkprobe", "网关"),
     QT_TRANSLATE_NOOP("linkprobe", "设备的默认网关")},
    {IDC_WORK_MODE, "工作模式：", QT_TRANSLATE_NOOP("linkprobe", "工作模式"),
     QT_TRANSLATE_NOOP("linkprobe", "设备作为 TCP 或 HTTP 的服务端还是客户端工作")},
    {IDC_TARGET_IP, "目标IP：", QT_TRANSLATE_NOOP("linkprobe", "目标IP"),
     QT_TRANSLATE_NOOP("linkprobe", "客户端模式下设备连接的服务器地址")},
    {IDC_SERVICE_PORT, "服务端口：", QT_TRANSLATE_NOOP("linkprobe", "服务端口"),
     QT_TRANSLATE_NOOP("linkprobe", "服务端模式下设备监听的端口")},
    {IDC_WRITE_CONFIG, nullptr, nullptr,
     QT_TRANSLATE_NOOP("linkprobe", "把基本配置写入选中的设备")},
    {IDC_URI, nullptr, QT_TRANSLATE_NOOP("linkprobe", "URI"),
     QT_TRANSLATE_NOOP("linkprobe", "设备使用的 URI")},
    {IDC_WRITE_URI, nullptr, nullptr, QT_TRANSLATE_NOOP("linkprobe", "把 URI 写入选中的设备")},
    {IDC_WRITE_FILE, nullptr, nullptr,
     QT_TRANSLATE_NOOP("linkprobe", "把网页文件写入选中设备的闪存")},
    {IDC_RESULT, "操作结果：", QT_TRANSLATE_NOOP("linkprobe", "操作结果"),
     QT_TRANSLATE_NOOP("linkprobe", "设备对上一个命令的回答")},
    {IDC_FILE_PATH, nullptr, QT_TRANSLATE_NOOP("linkprobe", "网页文件"),
     QT_TRANSLATE_NOOP("linkprobe", "要写入设备的网页文件；文件不存在时使用内置的默认网页")},
    {IDC_PASSWORD, "密码：", QT_TRANSLATE_NOOP("linkprobe", "密码"),
     QT_TRANSLATE_NOOP("linkprobe", "设备的当前密码，每个命令都用它加密")},
    {IDC_SET_PASSWORD, nullptr, nullptr,
     QT_TRANSLATE_NOOP("linkprobe", "把新密码设置到选中的设备")},
    {IDC_NEW_PASSWORD, nullptr, QT_TRANSLATE_NOOP("linkprobe", "新密码"),
     QT_TRANSLATE_NOOP("linkprobe", "设备的新密码，最多 15 字节")},
    {IDC_NEW_PASSWORD_AGAIN, "（再次输入）", QT_TRANSLATE_NOOP("linkprobe", "再次输入新密码"),
     QT_TRANSLATE_NOOP("linkprobe", "再次输入新密码以确认")},
    {IDC_ERASE_FIRMWARE, nullptr, nullptr,
     QT_TRANSLATE_NOOP("linkprobe", "擦除设备固件（本版本不提供）")},
    {IDC_RESTART, nullptr, nullptr, QT_TRANSLATE_NOOP("linkprobe", "重启选中的设备")},
}};

}  // namespace

// Chooses the words shown to the operator: a result text for a reply, a progress text for a
// transfer, and a name and tooltip for a control id. The texts are constants in the source
// language. Progress texts pass through a lookup that may translate them, and this function is the
// lookup that changes nothing. ResultText returns the source constant itself, so a front end with
// translations has to look it up afterwards.
std::string SourceText(const char* source) {
  return source;
}

std::span<const ControlDescription> ControlDescriptions() {
  return kDescriptions;
}

// A linear search over the table. Labels and group boxes share kStaticId, which has no entry, so
// they give nullptr and callers must test for it. A found pointer refers to static data and stays
// valid.
const ControlDescription* DescriptionOf(int id) {
  for (const ControlDescription& d : kDescriptions) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

const char* ResultText(net::ReplyOutcome outcome) {
  // There is no default case, so a compiler can warn when an outcome is added without a text. A
  // value outside the enumeration falls through to the receive failure below.
  switch (outcome) {
    case net::ReplyOutcome::kDone:
      return kTextOk;
    case net::ReplyOutcome::kRefused:
      return kTextRefused;
    case net::ReplyOutcome::kPasswordChanged:
      return kTextPasswordChanged;
    case net::ReplyOutcome::kUnverified:
      return kTextReceiveFailed;
  }
  return kTextReceiveFailed;
}

std::string ProgressText(const transfer::TransferProgress& progress) {
  return ProgressText(progress, SourceText);
}

// The lookup must hold a callable, because calling an empty std::function throws.
std::string ProgressText(const transfer::TransferProgress& progress, TextLookup lookup) {
  // The two final states return at once, so done and total matter only for an accepted page.
  switch (progress.kind) {
    case transfer::ProgressKind::kFailed:
      return lookup(kTextTransferFailed);
    case transfer::ProgressKind::kComplete:
      return lookup(kTextTransferDone);
    case transfer::ProgressKind::kPageAccepted:
      break;
  }
  char percent[8];
  // Two is a minimum width: 5 becomes " 5" with a leading space, 42 stays "42" and 100 takes three
  // characters.
  std::snprintf(percent, sizeof percent, "%2d",
                transfer::ProgressPercent(progress.done, progress.total));
  std::string text = lookup(kTextProgress);
  const std::size_t at = text.find("%1");
  // Only the first "%1" is replaced, so with 42 the source text becomes "已写入 42%" and keeps its
  // closing percent sign. The looked-up text is never used as a printf format, so stray percent
  // signs in a translation do no harm, and one without "%1" is shown unchanged.
  if (at != std::string::npos) text.replace(at, 2, percent);
  return text;
}

}  // namespace linkprobe::dialog
