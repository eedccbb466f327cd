// The texts of the dialog's controller beyond the shared table in dialog_texts.h: the work
// modes, the questions asked before a step that cannot be taken back, the missing answer and the
// full device table. UTF-8 Chinese source texts, marked for translation (translatable.h).
#pragma once

#include <iterator>

#include "dialog/translatable.h"
#include "protocol/packet.h"

namespace linkprobe::dialog {

// The four work modes, in item order (the item index is the record's value).
inline constexpr const char* kWorkModeNames[] = {
    QT_TRANSLATE_NOOP("linkprobe", "TCP 服务端"), QT_TRANSLATE_NOOP("linkprobe", "TCP 客户端"),
    QT_TRANSLATE_NOOP("linkprobe", "HTTP 服务端"), QT_TRANSLATE_NOOP("linkprobe", "HTTP 客户端")};
static_assert(std::size(kWorkModeNames) == WORK_MODE_COUNT);

// The result box when a command got no answer in time.
inline constexpr const char* kTextNoAnswer = QT_TRANSLATE_NOOP("linkprobe", "设备没有回应");

// Questions; each defaults to no.
inline constexpr const char* kUnreadFieldsQuestion =
    QT_TRANSLATE_NOOP("linkprobe", "这些设置不是从选中的设备读取的。仍然写入选中的设备吗？");
inline constexpr const char* kEmptyPasswordQuestion =
    QT_TRANSLATE_NOOP("linkprobe", "新密码为空，设备将不再有密码。继续吗？");
inline constexpr const char* kExitDuringUploadQuestion = QT_TRANSLATE_NOOP(
    "linkprobe", "正在写入网页文件，现在退出会在设备上留下不完整的网页。仍然退出吗？");

// The caption's addition while the device table is full: %1 is the number of answers from
// devices not listed that it turned away, %2 the table's size.
inline constexpr const char* kTextTableFull =
    QT_TRANSLATE_NOOP("linkprobe", "设备表已满（%2 台）：%1 个设备的回应未列出");

}  // namespace linkprobe::dialog
