// The data of dialog template 102. The control texts are marked for translation; the caption
// is the program's name and stays as it is.
#include "dialog/dialog_template.h"

#include <array>

#include "dialog/translatable.h"

namespace linkprobe::dialog {

namespace {

using K = ControlKind;
// Holds the dialog's whole layout as compile-time data and hands it out through a single accessor.
// One table lists the controls with their texts, places and styles, and a dialog record adds the
// caption, font and overall size and refers to that table through a span. Nothing is built or
// changed at run time, so every caller reads the same object. Edit rows start from the shared
// styles below and add read-only or password where needed.
constexpr uint32_t kEditStyles = kStyleBorder | kStyleAutoHScroll;

// Places are in dialog units: with base units of 8 by 16 pixels, the refresh button at 7, 312
// lands at pixel 14, 624 and measures 100 by 28. The size of 36 must follow the rows: an extra row
// does not compile, but a missing one leaves a zeroed entry with id 0 and a null text. Label texts
// are repeated in the control descriptions of dialog_texts.cpp, so a change here needs the same
// change there.
constexpr std::array<ControlTemplate, 36> kControls{{
    {IDC_REFRESH, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "刷新"), 7, 312, 50, 14,
     kStyleDefaultButton},
    {IDC_EXIT, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "退出"), 70, 312, 50, 14, kStyleNone},
    {IDC_DEVICE_LIST, K::kListView, "", 7, 7, 252, 289,
     kStyleReportView | kStyleBorder | kStyleShowSelAlways},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "别名："), 281, 22, 23, 8, kStyleNone},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "设备IP："), 281, 40, 27, 12, kStyleNone},
    {IDC_ALIAS, K::kEdit, "", 328, 20, 104, 12, kEditStyles},
    {IDC_TARGET_PORT, K::kEdit, "", 328, 159, 64, 12, kEditStyles},
    {IDC_DEVICE_IP, K::kIpAddress, "", 328, 39, 104, 15, kStyleNone},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "子网掩码："), 281, 78, 34, 12,
     kStyleNone},
    {IDC_SUBNET_MASK, K::kIpAddress, "", 328, 77, 104, 15, kStyleNone},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "网关："), 281, 99, 34, 12, kStyleNone},
    {IDC_GATEWAY, K::kIpAddress, "", 328, 98, 104, 15, kStyleNone},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "工作模式："), 281, 119, 34, 12,
     kStyleNone},
    {IDC_WORK_MODE, K::kComboBox, "", 328, 119, 64, 140, kStyleDropDown | kStyleVScroll},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "目标IP："), 281, 138, 34, 12,
     kStyleNone},
    {IDC_TARGET_IP, K::kIpAddress, "", 328, 137, 104, 15, kStyleNone},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "目标端口："), 281, 159, 34, 12,
     kStyleNone},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "服务端口："), 281, 59, 35, 12,
     kStyleNone},
    {IDC_SERVICE_PORT, K::kEdit, "", 328, 59, 64, 12, kEditStyles},
    {IDC_WRITE_CONFIG, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "写入配置"), 281, 178, 37, 14,
     kStyleNone},
    {kStaticId, K::kGroupBox, QT_TRANSLATE_NOOP("linkprobe", "基本配置"), 270, 7, 176, 192,
     kStyleNone},
    {kStaticId, K::kGroupBox, QT_TRANSLATE_NOOP("linkprobe", "其他配置"), 270, 205, 176, 92,
     kStyleNone},
    {IDC_URI, K::kEdit, "", 328, 222, 104, 12, kEditStyles},
    {IDC_WRITE_URI, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "写入URI"), 281, 221, 36, 14,
     kStyleNone},
    {IDC_WRITE_FILE, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "写入文件"), 281, 240, 37, 14,
     kStyleNone},
    {IDC_RESULT, K::kEdit, "", 328, 313, 104, 13, kEditStyles | kStyleReadOnly},
    {IDC_FILE_PATH, K::kEdit, "", 328, 240, 104, 14, kEditStyles | kStyleReadOnly},
    {IDC_PASSWORD, K::kEdit, "", 191, 314, 79, 12, kEditStyles | kStylePassword},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "密码："), 162, 316, 23, 10, kStyleNone},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "操作结果："), 281, 316, 36, 10,
     kStyleNone},
    {IDC_SET_PASSWORD, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "设置密码"), 281, 258, 37, 14,
     kStyleNone},
    {IDC_NEW_PASSWORD, K::kEdit, "", 328, 259, 104, 12, kEditStyles | kStylePassword},
    {IDC_NEW_PASSWORD_AGAIN, K::kEdit, "", 328, 274, 104, 12, kEditStyles | kStylePassword},
    {kStaticId, K::kLabel, QT_TRANSLATE_NOOP("linkprobe", "（再次输入）"), 281, 276, 47, 8,
     kStyleNone},
    {IDC_ERASE_FIRMWARE, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "擦除固件"), 375, 178, 35,
     14, kStyleNone},
    {IDC_RESTART, K::kPushButton, QT_TRANSLATE_NOOP("linkprobe", "重启设备"), 328, 178, 37, 14,
     kStyleNone},
}};

// The span points into kControls, which has static storage and so outlives every use. The controls
// have to fit inside 455 by 334 units, which is 910 by 668 pixels at base units of 8 by 16.
constexpr DialogTemplate kTemplate102{
    "orvante_linkprobe", "WenQuanYi Micro Hei", 9, 455, 334, kControls};

}  // namespace

// The reference stays valid for the whole run, so callers may keep it.
const DialogTemplate& Template102() {
  return kTemplate102;
}

}  // namespace linkprobe::dialog
