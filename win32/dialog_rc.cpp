// Template table -> DIALOGEX resource script.
#include "win32/dialog_rc.h"

#include <string_view>

namespace linkprobe::win32 {

namespace {

using dialog::ControlKind;

// One table style and the Win32 style names that carry it for a control kind. A style has no
// meaning on some kinds (a default button is a push button's); the generator refuses none,
// it writes what the kind knows.
struct StyleName {
  uint32_t style;
  ControlKind kind;
  const char* win32;
};

constexpr StyleName kStyleNames[] = {
    {dialog::kStyleDefaultButton, ControlKind::kPushButton, "BS_DEFPUSHBUTTON"},
    {dialog::kStyleReportView, ControlKind::kListView, "LVS_REPORT"},
    {dialog::kStyleShowSelAlways, ControlKind::kListView, "LVS_SHOWSELALWAYS"},
    {dialog::kStyleBorder, ControlKind::kListView, "WS_BORDER"},
    {dialog::kStyleBorder, ControlKind::kEdit, "WS_BORDER"},
    {dialog::kStyleAutoHScroll, ControlKind::kEdit, "ES_AUTOHSCROLL"},
    {dialog::kStyleReadOnly, ControlKind::kEdit, "ES_READONLY"},
    {dialog::kStylePassword, ControlKind::kEdit, "ES_PASSWORD"},
    {dialog::kStyleDropDown, ControlKind::kComboBox, "CBS_DROPDOWN"},
    {dialog::kStyleVScroll, ControlKind::kComboBox, "WS_VSCROLL"},
};

// The style every control of a kind has before the table's styles.
const char* BaseStyle(const dialog::ControlTemplate& c) {
  switch (c.kind) {
    case ControlKind::kPushButton:
      return (c.styles & dialog::kStyleDefaultButton) != 0 ? nullptr : "BS_PUSHBUTTON";
    case ControlKind::kLabel:
      return "SS_LEFT";
    case ControlKind::kGroupBox:
      return "BS_GROUPBOX";
    case ControlKind::kEdit:
      return "ES_LEFT";
    case ControlKind::kListView:
    case ControlKind::kIpAddress:
    case ControlKind::kComboBox:
      return nullptr;
  }
  return nullptr;
}

// A resource-script string: quotes doubled, control characters (which the table does not
// hold) left out so a line stays one line.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') {
      out += "\"\"";
    } else if (static_cast<unsigned char>(ch) >= 0x20) {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace

const char* ControlClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton:
    case ControlKind::kGroupBox:
      return "Button";
    case ControlKind::kListView:
      return "SysListView32";
    case ControlKind::kLabel:
      return "Static";
    case ControlKind::kEdit:
      return "Edit";
    case ControlKind::kIpAddress:
      return "SysIPAddress32";
    case ControlKind::kComboBox:
      return "ComboBox";
  }
  return "Static";
}

std::string ControlStyleExpression(const dialog::ControlTemplate& c) {
  std::string out;
  auto add = [&out](const char* name) {
    if (!out.empty()) out += " | ";
    out += name;
  };
  if (const char* base = BaseStyle(c)) add(base);
  for (const StyleName& s : kStyleNames) {
    if (s.kind == c.kind && (c.styles & s.style) != 0) add(s.win32);
  }
  add("WS_CHILD");
  add("WS_VISIBLE");
  if (c.kind != ControlKind::kLabel && c.kind != ControlKind::kGroupBox) add("WS_TABSTOP");
  return out;
}

std::string DialogResourceScript(const dialog::DialogTemplate& tmpl, int resource_id) {
  std::string rc;
  rc += "// Dialog template " + std::to_string(resource_id) +
        ", generated from dialog/dialog_template.cpp at build time. Do not edit.\n";
  rc += "#pragma code_page(65001)\n";
  rc += "#include <windows.h>\n#include <commctrl.h>\n\n";
  rc += std::to_string(resource_id) + " DIALOGEX 0, 0, " + std::to_string(tmpl.width) + ", " +
        std::to_string(tmpl.height) + "\n";
  rc += "STYLE WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS\n";
  rc += "EXSTYLE WS_EX_APPWINDOW\n";
  rc += "CAPTION " + Quoted(tmpl.caption) + "\n";
  rc += "FONT " + std::to_string(tmpl.font_points) + ", " + Quoted(kWindowsDialogFont) +
        ", 0, 0, 0x1\n";
  rc += "BEGIN\n";
  for (const dialog::ControlTemplate& c : tmpl.controls) {
    rc += "  CONTROL " + Quoted(c.text) + ", " + std::to_string(c.id) + ", " +
          Quoted(ControlClass(c.kind)) + ", " + ControlStyleExpression(c) + ", " +
          std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.width) + ", " +
          std::to_string(c.height) + "\n";
  }
  rc += "END\n";
  return rc;
}

}  // namespace linkprobe::win32
