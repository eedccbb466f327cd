// Dialog template 102: every control of the configuration dialog with its id, kind, text,
// place and size in dialog units, in template order (which is also the tab order).
#pragma once

#include <cstdint>
#include <span>

#include "dialog/translatable.h"

namespace linkprobe::dialog {

enum class ControlKind { kPushButton, kListView, kLabel, kGroupBox, kEdit, kIpAddress, kComboBox };

// Styles beyond child, visible and (for all but labels and group boxes) tab stop.
enum ControlStyle : uint32_t {
  kStyleNone = 0,
  kStyleDefaultButton = 1u << 0,
  kStyleBorder = 1u << 1,
  kStyleAutoHScroll = 1u << 2,
  kStyleReadOnly = 1u << 3,
  kStylePassword = 1u << 4,
  kStyleReportView = 1u << 5,
  kStyleShowSelAlways = 1u << 6,
  kStyleDropDown = 1u << 7,  // drop-down list with an edit field, unsorted
  kStyleVScroll = 1u << 8,
};

// A label or group box has no id of its own in the template.
inline constexpr int kStaticId = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;         // UTF-8, the source text of a translation (see translatable.h)
  int x, y, width, height;  // dialog units
  uint32_t styles;
};

struct DialogTemplate {
  const char* caption;
  const char* font_family;
  int font_points;
  int width, height;  // dialog units
  std::span<const ControlTemplate> controls;
};

const DialogTemplate& Template102();

// Control ids of template 102.
inline constexpr int IDC_REFRESH = 1;
inline constexpr int IDC_EXIT = 2;
inline constexpr int IDC_DEVICE_LIST = 1000;
inline constexpr int IDC_ALIAS = 1001;
inline constexpr int IDC_TARGET_PORT = 1002;
inline constexpr int IDC_DEVICE_IP = 1003;
inline constexpr int IDC_SUBNET_MASK = 1004;
inline constexpr int IDC_GATEWAY = 1005;
inline constexpr int IDC_WORK_MODE = 1006;
inline constexpr int IDC_TARGET_IP = 1007;
inline constexpr int IDC_SERVICE_PORT = 1008;
inline constexpr int IDC_WRITE_CONFIG = 1009;
inline constexpr int IDC_URI = 1010;
inline constexpr int IDC_WRITE_URI = 1011;
inline constexpr int IDC_WRITE_FILE = 1012;
inline constexpr int IDC_RESULT = 1013;
inline constexpr int IDC_FILE_PATH = 1014;
inline constexpr int IDC_PASSWORD = 1015;
inline constexpr int IDC_SET_PASSWORD = 1016;
inline constexpr int IDC_NEW_PASSWORD = 1017;
inline constexpr int IDC_NEW_PASSWORD_AGAIN = 1018;
inline constexpr int IDC_ERASE_FIRMWARE = 1019;
inline constexpr int IDC_RESTART = 1020;

// Pixels from dialog units, given the dialog font's base units.
struct BaseUnits {
  int x = 0;  // average character width
  int y = 0;  // character height
  int ToPixelsX(int dialog_units) const { return dialog_units * x / 4; }
  int ToPixelsY(int dialog_units) const { return dialog_units * y / 8; }
};

}  // namespace linkprobe::dialog
