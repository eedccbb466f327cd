// The Win32 view: the dialog procedure and its message map into the controller, and the view's
// calls carried out with the controls of template 102.
#include "win32/net_config_dlg.h"

#include <utility>

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "win32/accessible_name.h"
#include "win32/control_tips.h"
#include "win32/view_language.h"
#include "win32/wide_text.h"

namespace linkprobe::win32 {

namespace {

// The tint of a row whose IP address another listed device answers with as well.
constexpr COLORREF kSharedIpTint = RGB(255, 214, 153);

// The text of a control, empty when it has none. The buffer has one place more than the reported
// length for the terminator, and is then cut to the count really copied, which may be smaller than
// the length reported before.
std::wstring WindowText(HWND control) {
  const int length = ::GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace

// The running program's file name without folder and extension, used as the message boxes'
// caption: "C:\Tools\linkprobe.exe" gives "linkprobe".
std::wstring ProgramName() {
  std::wstring name(MAX_PATH, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), MAX_PATH);
  // A result of MAX_PATH means the path was cut short, and 0 that the call failed; both give an
  // empty name.
  name.resize(n < MAX_PATH ? n : 0);
  // The folder goes before the extension is looked for, so that a dot in a folder name is not
  // taken for the extension's when the file itself has none.
  if (const std::size_t slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) {
    name.erase(0, slash + 1);
  }
  if (const std::size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  return name;
}

// Queues the message and returns without waiting for the window's thread to handle it. While no
// window is set, before WM_INITDIALOG and after WM_DESTROY, the message is dropped.
void WindowMessageSink::PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) {
  if (HWND window = window_.load(std::memory_order_acquire)) {
    ::PostMessageW(window, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
  }
}

NET_CONFIG_DLG::NET_CONFIG_DLG(net::EndpointConfig config)
    : controller_(*this, sink_, std::move(config)) {}

// The controller (declared last) goes first: its receiver thread ends before the sink does.
NET_CONFIG_DLG::~NET_CONFIG_DLG() = default;

// Returns once the dialog has ended, with the value given to EndDialog. `this` travels as the
// creation parameter and reaches DialogProc as the lparam of WM_INITDIALOG, so the object must
// outlive the call.
INT_PTR NET_CONFIG_DLG::DoModal(HINSTANCE instance) {
  return ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CONFIG_DIALOG), nullptr, &DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

// Ties the window to its object: WM_INITDIALOG stores the pointer in the window's user data, and
// later messages fetch it from there. window_ and the sink are set before OnMessage runs, because
// the controller's set-up already calls back into the view.
INT_PTR CALLBACK NET_CONFIG_DLG::DialogProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  NET_CONFIG_DLG* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<NET_CONFIG_DLG*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
    dialog->window_ = window;
    dialog->sink_.SetWindow(window);
  } else {
    dialog = reinterpret_cast<NET_CONFIG_DLG*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  // Some messages, WM_SETFONT for one, come before WM_INITDIALOG, and WM_NCDESTROY comes after the
  // pointer is cleared. FALSE leaves them to the system's dialog handling.
  if (dialog == nullptr) return FALSE;
  const INT_PTR handled = dialog->OnMessage(message, wparam, lparam);
  // Unbinding waits until OnMessage has seen WM_DESTROY, so a handler for it still has window_.
  // From here on the sink drops what is posted, and the list methods that test window_ leave the
  // control alone.
  if (message == WM_DESTROY) {
    dialog->sink_.SetWindow(nullptr);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    dialog->window_ = nullptr;
  }
  return handled;
}

INT_PTR NET_CONFIG_DLG::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      const bool focus_set_by_dialog = controller_.OnInitDialog();
      // The words of every control in the view's language, with tooltips and accessible
      // names; the list has its columns by now.
      DescribeDialog(window_);
      // Answers, their lack and an upload's end are read out where the focus is.
      MarkLiveRegion(Control(dialog::IDC_RESULT));
      // TRUE lets the system give the focus to the first control that can take it; FALSE keeps the
      // focus where the set-up has put it.
      return focus_set_by_dialog ? TRUE : FALSE;
    }
    case WM_TIMER:
      controller_.OnTimer(static_cast<int>(wparam));
      return TRUE;
    case net::WM_NET_REPLY:
    case net::WM_FILE_PROGRESS:
    case net::WM_REPLY_UNVERIFIED:
      controller_.OnPostedMessage(
          {message, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam)});
      return TRUE;
    case WM_NOTIFY:
      return OnListNotify(reinterpret_cast<const NMHDR*>(lparam));
    case WM_COMMAND: {
      // Edit fields and combo boxes send WM_COMMAND too, for changes of text or focus, and those
      // codes stop here. The messages the system makes from Enter and Escape carry code 0, which
      // equals BN_CLICKED, so they pass.
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      const int id = LOWORD(wparam);
      // Id 1 is the default button, which Enter presses from anywhere but a push button; on
      // the device list Enter reads the selected device instead. Id 2 is also what Escape and
      // a close request send.
      if (id == dialog::IDC_REFRESH && ::GetFocus() == Control(dialog::IDC_DEVICE_LIST)) {
        controller_.OnListEnter();
        return TRUE;
      }
      // The button table gives a pointer to a controller method, or null for an id without a
      // command, which is then reported as not handled.
      const dialog::ButtonCommand command = dialog::CommandOfButton(id);
      if (command == nullptr) return FALSE;
      (controller_.*command)();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

INT_PTR NET_CONFIG_DLG::OnListNotify(const NMHDR* header) {
  if (header->idFrom != dialog::IDC_DEVICE_LIST) return FALSE;
  switch (header->code) {
    case NM_DBLCLK:
      // Sent for the left button only (the right one is NM_RDBLCLK), so a right double-click
      // never overwrites what the operator has typed.
      controller_.OnReadConfig();
      return TRUE;
    case NM_RETURN:
      controller_.OnListEnter();
      return TRUE;
    case NM_CUSTOMDRAW:
      // A dialog procedure hands its notify result over in DWLP_MSGRESULT.
      ::SetWindowLongPtrW(
          window_, DWLP_MSGRESULT,
          OnListCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(header))));
      return TRUE;
    case LVN_GETINFOTIPW:
      OnListInfoTip(reinterpret_cast<NMLVGETINFOTIPW*>(const_cast<NMHDR*>(header)));
      return TRUE;
    default:
      return FALSE;
  }
}

// Colours a row in two steps. The answer to the list's own prepaint stage asks for a notice per
// row; at a row's prepaint stage the colours are set from rows_.
LRESULT NET_CONFIG_DLG::OnListCustomDraw(NMLVCUSTOMDRAW* draw) {
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  const auto row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
  // The control and rows_ change one after the other, so a row may be drawn while it has no entry
  // here; it then keeps the default look.
  if (row >= rows_.size()) return CDRF_DODEFAULT;
  const dialog::RowLook& look = rows_[row].look;
  if (look.tinted) {
    draw->clrTextBk = kSharedIpTint;
    draw->clrText = RGB(0, 0, 0);  // dark on the light tint, whatever the colour scheme
  }
  // Comes after the tint so that grey wins over the black text: a row that is both tinted and grey
  // keeps the tinted background with grey letters.
  if (look.grey) draw->clrText = ::GetSysColor(COLOR_GRAYTEXT);
  return CDRF_NEWFONT;
}

// Writes the row's tooltip into the control's own buffer, shortened where it does not fit.
void NET_CONFIG_DLG::OnListInfoTip(NMLVGETINFOTIPW* tip) {
  if (tip->pszText == nullptr || tip->cchTextMax <= 0 || tip->iItem < 0) return;
  const auto row = static_cast<std::size_t>(tip->iItem);
  if (row >= rows_.size() || rows_[row].tooltip.empty()) return;  // the item's own text
  const std::wstring& text = rows_[row].tooltip;
  // One place is kept for the terminator, which copy does not write: with cchTextMax 5, "abcdef"
  // becomes "abcd" and a null.
  const std::size_t room = static_cast<std::size_t>(tip->cchTextMax) - 1;
  const std::size_t n = text.size() < room ? text.size() : room;
  text.copy(tip->pszText, n);
  tip->pszText[n] = L'\0';
}

std::string NET_CONFIG_DLG::ControlText(int id) const {
  return Utf8(WindowText(Control(id)));
}

void NET_CONFIG_DLG::SetControlText(int id, const std::string& utf8_text) {
  ::SetWindowTextW(Control(id), Wide(utf8_text).c_str());
}

dialog::Octets NET_CONFIG_DLG::Address(int id) const {
  DWORD packed = 0;
  ::SendMessageW(Control(id), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&packed));
  return {static_cast<uint8_t>(FIRST_IPADDRESS(packed)),
          static_cast<uint8_t>(SECOND_IPADDRESS(packed)),
          static_cast<uint8_t>(THIRD_IPADDRESS(packed)),
          static_cast<uint8_t>(FOURTH_IPADDRESS(packed))};
}

void NET_CONFIG_DLG::SetAddress(int id, const dialog::Octets& o) {
  ::SendMessageW(Control(id), IPM_SETADDRESS, 0, MAKEIPADDRESS(o[0], o[1], o[2], o[3]));
}

// Resetting also empties the box's edit field, so a selection or text has to be set after the
// items. The template's combo styles have no sorting, so an item's index is its place in
// `utf8_items`.
void NET_CONFIG_DLG::SetComboItems(int id, const std::vector<std::string>& utf8_items) {
  const HWND combo = Control(id);
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : utf8_items) {
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  }
}

// The index of the selected item, or -1 when nothing is selected or the edit field's text differs
// from that item.
int NET_CONFIG_DLG::ComboSelection(int id) const {
  const HWND combo = Control(id);
  const auto index = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
  if (index < 0) return -1;
  const auto length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return -1;
  // CB_GETLBTEXT writes a terminator after the text, hence the extra place. It is cut off again
  // below, since a trailing null would make the comparison fail even for equal texts.
  std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(item.data()));
  item.resize(static_cast<std::size_t>(length));
  // Text typed over the selection leaves no item selected.
  return WindowText(combo) == item ? index : -1;
}

void NET_CONFIG_DLG::SetComboSelection(int id, int index) {
  // -1 leaves the box with no selection and an empty text.
  ::SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void NET_CONFIG_DLG::ShowControl(int id, bool shown) {
  ::ShowWindow(Control(id), shown ? SW_SHOW : SW_HIDE);
}

// WM_NEXTDLGCTL, unlike a bare SetFocus, also keeps the default button's marking right; TRUE says
// that wparam is a window handle. Selecting the whole text lets typing replace it.
void NET_CONFIG_DLG::FocusControl(int id) {
  ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(id)), TRUE);
  ::SendMessageW(Control(id), EM_SETSEL, 0, -1);
}

void NET_CONFIG_DLG::SetTitle(const std::string& utf8_text) {
  ::SetWindowTextW(window_, Wide(utf8_text).c_str());
}

void NET_CONFIG_DLG::AnnounceChange(int id) {
  AnnounceLiveRegion(Control(id));
}

void NET_CONFIG_DLG::SetListColumns(const std::vector<dialog::ListColumn>& columns) {
  const HWND list = Control(dialog::IDC_DEVICE_LIST);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::wstring heading = Wide(columns[i].title);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = columns[i].width;
    column.pszText = heading.data();
    // The subitem number is the column index SetRowText uses. Dragging a heading changes the
    // display order but not this number, so texts still reach the right column.
    column.iSubItem = static_cast<int>(i);
    ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  // The present extended styles are read first and kept. LVS_EX_INFOTIP makes the list ask for the
  // tips that OnListInfoTip fills in.
  const LPARAM extended = ::SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 extended | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER |
                     LVS_EX_INFOTIP);
}

// Adds an empty row to the control and to rows_ at the same index; drawing and tips rely on the
// two staying in step. An index past the end appends in both: with two rows, row 5 becomes the
// third.
void NET_CONFIG_DLG::InsertRow(int row) {
  if (window_ == nullptr || row < 0) return;
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(Control(dialog::IDC_DEVICE_LIST), LVM_INSERTITEMW, 0,
                 reinterpret_cast<LPARAM>(&item));
  const auto at = static_cast<std::size_t>(row) < rows_.size() ? rows_.begin() + row : rows_.end();
  rows_.insert(at, RowShown{});
}

void NET_CONFIG_DLG::SetRowText(int row, int column, const std::string& utf8_text) {
  if (window_ == nullptr) return;
  std::wstring text = Wide(utf8_text);
  // LVM_SETITEMTEXTW takes the row from wparam and reads just the subitem and the text from the
  // structure, so no mask is needed.
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text.data();
  ::SendMessageW(Control(dialog::IDC_DEVICE_LIST), LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
}

void NET_CONFIG_DLG::ClearRows() {
  // Emptied before the control, so a row drawn or asked for a tip during the deletion finds no
  // entry and gets the default treatment.
  rows_.clear();
  if (window_ != nullptr)
    ::SendMessageW(Control(dialog::IDC_DEVICE_LIST), LVM_DELETEALLITEMS, 0, 0);
}

// Replaces a row's look and tooltip together; a row without an entry in rows_ is ignored.
void NET_CONFIG_DLG::SetRowState(int row, const dialog::RowLook& look, const std::string& tooltip) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  std::wstring tip;
  for (wchar_t ch : Wide(tooltip)) {
    if (ch == L'\n') tip += L'\r';  // the tip breaks lines at CR LF
    tip += ch;
  }
  rows_[static_cast<std::size_t>(row)] = RowShown{look, std::move(tip)};
  // Nothing is drawn here: the repaint this requests runs OnListCustomDraw, which reads the new
  // look. FALSE spares erasing the background first.
  if (window_ != nullptr) ::InvalidateRect(Control(dialog::IDC_DEVICE_LIST), nullptr, FALSE);
}

// The search starts before the first row (-1) and gives -1 when no row is selected.
int NET_CONFIG_DLG::FirstSelectedRow() const {
  return static_cast<int>(::SendMessageW(Control(dialog::IDC_DEVICE_LIST), LVM_GETNEXTITEM,
                                         static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void NET_CONFIG_DLG::ShowMessageBox(const std::string& utf8_text) {
  ::MessageBoxW(window_, Wide(utf8_text).c_str(), ProgramName().c_str(), MB_OK);
}

// With `default_yes` false, Enter answers No. A box that could not be shown counts as No as well,
// since only IDYES gives true.
bool NET_CONFIG_DLG::AskYesNo(const std::string& utf8_text, bool default_yes) {
  const UINT style = MB_YESNO | (default_yes ? MB_DEFBUTTON1 : MB_DEFBUTTON2);
  return ::MessageBoxW(window_, Wide(utf8_text).c_str(), ProgramName().c_str(), style) == IDYES;
}

// Without a callback the timer arrives as WM_TIMER, and OnMessage passes its id to the controller.
void NET_CONFIG_DLG::StartTimer(int id, int period_ms) {
  // The same id again replaces the running timer.
  ::SetTimer(window_, static_cast<UINT_PTR>(id), static_cast<UINT>(period_ms), nullptr);
}

// KillTimer does not take back a WM_TIMER already in the queue, so the controller may still get
// one OnTimer for this id afterwards.
void NET_CONFIG_DLG::StopTimer(int id) {
  ::KillTimer(window_, static_cast<UINT_PTR>(id));
}

// The window is not destroyed inside this call: the system closes the dialog after the current
// message handler returns, so window_ stays valid until WM_DESTROY.
void NET_CONFIG_DLG::EndDialog(int result) {
  ::EndDialog(window_, result);
}

std::string NET_CONFIG_DLG::Text(const char* source) const {
  return ViewText(source);
}

}  // namespace linkprobe::win32
