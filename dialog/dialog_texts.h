// Every text the dialog shows the operator, and the one mapping from a reply's outcome and a
// transfer's progress to the result box. Texts are UTF-8 and in Chinese, the source language
// of the translations: each is marked for the translation tools (see translatable.h).
#pragma once

#include <functional>
#include <span>
#include <string>

#include "dialog/translatable.h"
#include "net/reply_event.h"
#include "transfer/transfer_engine.h"

namespace linkprobe::dialog {

// Result box.
inline constexpr const char* kTextOk = QT_TRANSLATE_NOOP("linkprobe", "操作成功");
inline constexpr const char* kTextRefused =
    QT_TRANSLATE_NOOP("linkprobe", "操作失败，可能密码错误");
inline constexpr const char* kTextPasswordChanged = QT_TRANSLATE_NOOP("linkprobe", "密码修改成功!");
inline constexpr const char* kTextReceiveFailed = QT_TRANSLATE_NOOP("linkprobe", "接受数据失败!");
inline constexpr const char* kTextTransferDone = QT_TRANSLATE_NOOP("linkprobe", "写入完成");
inline constexpr const char* kTextTransferFailed = QT_TRANSLATE_NOOP("linkprobe", "写入失败");

// Message boxes.
inline constexpr const char* kCommandBusyText =
    QT_TRANSLATE_NOOP("linkprobe", "正在写入文件，请稍后！");
inline constexpr const char* kTransferBusyText =
    QT_TRANSLATE_NOOP("linkprobe", "已经处于写入文件当中，请稍后！");
inline constexpr const char* kSelectDeviceText =
    QT_TRANSLATE_NOOP("linkprobe", "请先选中需要保存设置的设备！");
inline constexpr const char* kPasswordsDifferText =
    QT_TRANSLATE_NOOP("linkprobe", "两次输入的密码不相同！");
inline constexpr const char* kPasswordTooLongText =
    QT_TRANSLATE_NOOP("linkprobe", "密码长度不能超过15！");
inline constexpr const char* kReadFileFailedText =
    QT_TRANSLATE_NOOP("linkprobe", "读取 index.html 失败！");
inline constexpr const char* kFileTooLargeText =
    QT_TRANSLATE_NOOP("linkprobe", "文件超出闪存大小！");
// Shown by the configuration write when a port box reads outside 0..65535; nothing is sent.
inline constexpr const char* kServicePortRangeText =
    QT_TRANSLATE_NOOP("linkprobe", "服务端口必须在 0 到 65535 之间！");
inline constexpr const char* kTargetPortRangeText =
    QT_TRANSLATE_NOOP("linkprobe", "目标端口必须在 0 到 65535 之间！");
// Shown at start-up when the endpoint cannot be opened; %1 is the port or the interface.
inline constexpr const char* kPortUnavailableText =
    QT_TRANSLATE_NOOP("linkprobe", "无法打开 UDP 端口 %1，可能已被其他程序占用！");
inline constexpr const char* kInterfaceUnavailableText =
    QT_TRANSLATE_NOOP("linkprobe", "无法使用网络接口 %1！");
inline constexpr const char* kSocketUnavailableText =
    QT_TRANSLATE_NOOP("linkprobe", "无法创建 UDP 套接字！");

// The result box while a file is written; %1 is the percentage, two characters wide.
inline constexpr const char* kTextProgress = QT_TRANSLATE_NOOP("linkprobe", "已写入 %1%");

// Titles of the device list's columns (alias, IP, MAC); the last two are the same in every
// language.
inline constexpr const char* kColumnTitles[] = {QT_TRANSLATE_NOOP("linkprobe", "别名"), "IP",
                                                "MAC"};

// Tooltip lines of a device list row. A row whose IP address another listed device also
// answers with: %1 is the address, %2 the other devices' MAC addresses.
inline constexpr const char* kTextSharedIp =
    QT_TRANSLATE_NOOP("linkprobe", "IP 地址 %1 也被以下设备使用：%2");
// A device that has not answered the last discovery rounds: %1 is the number of rounds.
inline constexpr const char* kTextNotHeard =
    QT_TRANSLATE_NOOP("linkprobe", "最近 %1 轮搜索没有回应");
// %1 is the time of the device's last answer.
inline constexpr const char* kTextLastSeen = QT_TRANSLATE_NOOP("linkprobe", "最后一次回应：%1");

// What a control is called and what it does, for tooltips and assistive technology.
struct ControlDescription {
  int id;
  // The template text of the label that names the control, or nullptr when none does.
  const char* label;
  // The control's accessible name: the label's words without the colon, or the control's
  // own words when no label names it; nullptr for a push button, which is named by its text.
  const char* name;
  const char* tooltip;
};

// One description for every control with an id, in template order.
std::span<const ControlDescription> ControlDescriptions();
// The description of control `id`, or nullptr when it has none.
const ControlDescription* DescriptionOf(int id);

// The result box text for a reply event.
const char* ResultText(net::ReplyOutcome outcome);

// Looks up the text to show for a marked source text (a translation, or the text itself).
using TextLookup = std::function<std::string(const char* source)>;
// The lookup of a front end without translations: the source text as it stands.
std::string SourceText(const char* source);

// The result box text for WM_FILE_PROGRESS: "写入失败", "写入完成", or "已写入 %2d%%" (the
// percentage two characters wide).
std::string ProgressText(const transfer::TransferProgress& progress);
// The same with each source text looked up first: the percentage goes into the looked-up
// text's "%1".
std::string ProgressText(const transfer::TransferProgress& progress, TextLookup lookup);

}  // namespace linkprobe::dialog
