// Control texts, tooltips and accessible names of the Windows dialog.
//
// Accessible names: each control answers WM_GETOBJECT with the system's accessible object
// under the table's name (win32/accessible_name.h), so the name does not depend on which label
// happens to stand before the control in tab order. A control made of inner windows (the
// address fields' four edits, the editable combo box's edit) has its inner windows named and
// tipped as well, since those are what take the focus and the mouse.
#include "win32/control_tips.h"

#include <string>
#include <vector>

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "win32/accessible_name.h"
#include "win32/dialog_rc.h"
#include "win32/view_language.h"
#include "win32/wide_text.h"

namespace linkprobe::win32 {

namespace {

// Tooltips wrap at this width in pixels rather than run across the screen.
constexpr int kTipWidth = 320;

// The dialog's direct children in creation order, which is the template's order.
std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  const int n = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool IsClass(HWND window, const char* name) {
  return ::lstrcmpiW(ClassOf(window).c_str(), Wide(name).c_str()) == 0;
}

// The windows that stand for a control: the control itself and its inner edit fields (not,
// say, a list view's column header, which has its own words).
std::vector<HWND> Parts(HWND control) {
  std::vector<HWND> parts{control};
  for (HWND inner = ::GetWindow(control, GW_CHILD); inner != nullptr;
       inner = ::GetWindow(inner, GW_HWNDNEXT)) {
    if (IsClass(inner, "Edit")) parts.push_back(inner);
  }
  return parts;
}

// Each template text into its control. Labels and group boxes have no id, so the controls are
// matched to the table by order and checked by window class; a control that does not match
// keeps its text.
void ApplyTexts(HWND dialog) {
  const dialog::DialogTemplate& tmpl = dialog::Template102();
  const std::vector<HWND> children = Children(dialog);
  for (std::size_t i = 0; i < tmpl.controls.size() && i < children.size(); ++i) {
    const dialog::ControlTemplate& c = tmpl.controls[i];
    if (c.text == nullptr || c.text[0] == '\0') continue;
    if (!IsClass(children[i], ControlClass(c.kind))) continue;
    if (c.id != dialog::kStaticId && ::GetDlgCtrlID(children[i]) != c.id) continue;
    const std::wstring text = Wide(ViewText(c.text));
    ::SetWindowTextW(children[i], text.c_str());
    // A label or a group box is named by its words.
    if (c.id == dialog::kStaticId) SetAccessibleName(children[i], text);
  }
  const HWND list = ::GetDlgItem(dialog, dialog::IDC_DEVICE_LIST);
  for (int column = 0; column < static_cast<int>(std::size(dialog::kColumnTitles)); ++column) {
    std::wstring title = Wide(ViewText(dialog::kColumnTitles[column]));
    LVCOLUMNW item{};
    item.mask = LVCF_TEXT;
    item.pszText = title.data();
    ::SendMessageW(list, LVM_SETCOLUMNW, static_cast<WPARAM>(column),
                   reinterpret_cast<LPARAM>(&item));
  }
}

// The template text of the control with `id` (a push button's words), or nullptr.
const char* TemplateText(int id) {
  for (const dialog::ControlTemplate& c : dialog::Template102().controls) {
    if (c.id == id) return c.text;
  }
  return nullptr;
}

HWND MakeTooltip(HWND dialog) {
  const HWND tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
  if (tip != nullptr) ::SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, kTipWidth);
  return tip;
}

void AddTool(HWND tip, HWND dialog, HWND window, std::wstring& text) {
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(window);
  tool.lpszText = text.data();
  ::SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void DescribeControls(HWND dialog) {
  const HWND tip = MakeTooltip(dialog);
  for (const dialog::ControlDescription& d : dialog::ControlDescriptions()) {
    const HWND control = ::GetDlgItem(dialog, d.id);
    if (control == nullptr) continue;
    // A push button is named by its own words.
    const char* name = d.name != nullptr ? d.name : TemplateText(d.id);
    std::wstring wide_name = Wide(ViewText(name));
    std::wstring tooltip = Wide(ViewText(d.tooltip));
    for (const HWND part : Parts(control)) {
      if (tip != nullptr) AddTool(tip, dialog, part, tooltip);
      SetAccessibleName(part, wide_name);
    }
  }
}

}  // namespace

void DescribeDialog(HWND dialog) {
  ApplyTexts(dialog);
  DescribeControls(dialog);
}

}  // namespace linkprobe::win32
