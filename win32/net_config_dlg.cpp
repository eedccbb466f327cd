// The network dialog on Windows: the posted messages, the discovery timer, reply dispatch and
// the device commands, over the same core as the other front ends.
#include "win32/net_config_dlg.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "dialog/row_state.h"
#include "dialog/startup.h"
#include "protocol/codepage.h"
#include "protocol/key_text.h"
#include "protocol/requests.h"
#include "win32/control_tips.h"
#include "win32/view_language.h"
#include "win32/wide_text.h"

namespace linkprobe::win32 {

namespace {

constexpr UINT kDiscoveryPeriodMs = 1000;

// The device list's columns: heading and width in pixels.
struct ListColumn {
  const wchar_t* heading;
  int width;
};
constexpr std::array<ListColumn, 3> kListColumns{{{L"别名", 200}, {L"IP", 100}, {L"MAC", 120}}};

// The tint of a row whose IP address another listed device answers with as well.
constexpr COLORREF kSharedIpTint = RGB(255, 214, 153);

// The local wall-clock time of a moment of the steady clock, as "HH:MM:SS".
std::string ClockText(net::Presence::Clock::time_point moment) {
  const auto ago = net::Presence::Clock::now() - moment;
  const std::time_t when = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now() -
      std::chrono::duration_cast<std::chrono::system_clock::duration>(ago));
  std::tm local{};
  if (::localtime_s(&local, &when) != 0) return "?";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

std::wstring ProgramName() {
  std::wstring name(MAX_PATH, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), MAX_PATH);
  name.resize(n < MAX_PATH ? n : 0);
  if (const std::size_t slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) {
    name.erase(0, slash + 1);
  }
  if (const std::size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  return name;
}

void WindowMessageSink::PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) {
  if (HWND window = window_.load(std::memory_order_acquire)) {
    ::PostMessageW(window, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
  }
}

void DeviceListBinding::RowAdded(int row) {
  if (list_ == nullptr) return;
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void DeviceListBinding::ColumnChanged(int row, int column, const std::string& utf8_text) {
  if (list_ == nullptr) return;
  std::wstring text = DisplayText(utf8_text);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text.data();
  ::SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
}

void DeviceListBinding::AllRemoved() {
  if (list_ != nullptr) ::SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
}

NET_CONFIG_DLG::NET_CONFIG_DLG(net::EndpointConfig config)
    : core_(std::move(config), sink_), engine_(core_, sink_, page_image_, clock_, repeat_policy_) {
  core_.table().SetObserver(&list_binding_);
  core_.endpoint().SetTransferHooks(&engine_);
}

NET_CONFIG_DLG::~NET_CONFIG_DLG() {
  // The receiver thread must be gone before the window and the sink are.
  core_.Close();
  sink_.SetWindow(nullptr);
  core_.table().SetObserver(nullptr);
}

INT_PTR NET_CONFIG_DLG::DoModal(HINSTANCE instance) {
  return ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CONFIG_DIALOG), nullptr, &DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK NET_CONFIG_DLG::DialogProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  NET_CONFIG_DLG* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<NET_CONFIG_DLG*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
    dialog->window_ = window;
    dialog->list_binding_.SetList(::GetDlgItem(window, dialog::IDC_DEVICE_LIST));
    dialog->sink_.SetWindow(window);
  } else {
    dialog = reinterpret_cast<NET_CONFIG_DLG*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  if (dialog == nullptr) return FALSE;
  const INT_PTR handled = dialog->OnMessage(message, wparam, lparam);
  if (message == WM_DESTROY) {
    dialog->sink_.SetWindow(nullptr);
    dialog->list_binding_.SetList(nullptr);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    dialog->window_ = nullptr;
  }
  return handled;
}

BOOL NET_CONFIG_DLG::OnInitDialog() {
  const HWND list = Control(dialog::IDC_DEVICE_LIST);
  for (std::size_t i = 0; i < kListColumns.size(); ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = kListColumns[i].width;
    column.pszText = const_cast<wchar_t*>(kListColumns[i].heading);
    column.iSubItem = static_cast<int>(i);
    ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  const LPARAM extended = ::SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 extended | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER |
                     LVS_EX_INFOTIP);
  DescribeDialog(window_);
  // The table and the list are emptied before the receiver thread starts. The dialog runs on
  // without a socket (it lists nothing), but the operator is told why.
  const std::string failure =
      dialog::OpenFailureText(dialog::OpenCore(core_), core_.endpoint().config(), ViewText);
  if (!failure.empty()) ShowMessage(failure);
  ::SetTimer(window_, net::TIMER_DISCOVERY, kDiscoveryPeriodMs, nullptr);
  return TRUE;
}

void NET_CONFIG_DLG::OnCancel() {
  if (closing_) return;
  closing_ = true;
  core_.Close();
  ::EndDialog(window_, IDCANCEL);
}

void NET_CONFIG_DLG::OnOK() {
  ::EndDialog(window_, IDOK);
}

void NET_CONFIG_DLG::OnTimer(UINT_PTR timer_id) {
  if (timer_id == net::TIMER_DISCOVERY) {
    // A new round: the devices that did not answer the last one miss it.
    presence_.RoundStarted();
    ShowPresence();
  }
  core_.OnTimer(static_cast<int>(timer_id));
}

void NET_CONFIG_DLG::OnDeviceHeard(int row) {
  if (presence_.Heard(core_.table().row(row), net::Presence::Clock::now())) ShowPresence();
}

void NET_CONFIG_DLG::ShowPresence() {
  if (window_ != nullptr) ::InvalidateRect(Control(dialog::IDC_DEVICE_LIST), nullptr, FALSE);
}

LRESULT NET_CONFIG_DLG::OnListCustomDraw(NMLVCUSTOMDRAW* draw) {
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  const auto row = static_cast<int>(draw->nmcd.dwItemSpec);
  if (row < 0 || row >= core_.table().device_count()) return CDRF_DODEFAULT;
  const dialog::RowState state = dialog::RowStateOf(core_.table(), presence_, row);
  if (state.shared_ip()) {
    draw->clrTextBk = kSharedIpTint;
    draw->clrText = RGB(0, 0, 0);  // dark on the light tint, whatever the colour scheme
  }
  if (state.silent()) draw->clrText = ::GetSysColor(COLOR_GRAYTEXT);
  return CDRF_NEWFONT;
}

void NET_CONFIG_DLG::OnListInfoTip(NMLVGETINFOTIPW* tip) {
  if (tip->pszText == nullptr || tip->cchTextMax <= 0) return;
  if (tip->iItem < 0 || tip->iItem >= core_.table().device_count()) return;
  const dialog::RowState state = dialog::RowStateOf(core_.table(), presence_, tip->iItem);
  const std::string text =
      dialog::RowTooltip(state, core_.table().row(tip->iItem).ip_text,
                         state.last_seen ? ClockText(*state.last_seen) : std::string(), ViewText);
  if (text.empty()) return;  // the item's own text, as the list view offers it
  std::wstring wide;
  for (wchar_t ch : Wide(text)) {
    if (ch == L'\n') wide += L'\r';  // the tip breaks lines at CR LF
    wide += ch;
  }
  const std::size_t room = static_cast<std::size_t>(tip->cchTextMax) - 1;
  const std::size_t n = wide.size() < room ? wide.size() : room;
  wide.copy(tip->pszText, n);
  tip->pszText[n] = L'\0';
}

void NET_CONFIG_DLG::OnNetReply() {
  core_.OnNetReply(*this);
}

void NET_CONFIG_DLG::OnReplyUnverified(WPARAM wparam, LPARAM lparam) {
  core_.OnReplyUnverified(wparam, lparam, *this);
}

void NET_CONFIG_DLG::OnReplyEvent(const net::ReplyEvent& event) {
  if (event.config && event.reply != nullptr) ApplyConfigReply(event.reply);
  SetResultText(dialog::ResultText(event.outcome));
}

void NET_CONFIG_DLG::OnFileProgress(LPARAM lparam) {
  SetResultText(dialog::ProgressText(transfer::ProgressOf(lparam, page_image_), ViewText));
}

void NET_CONFIG_DLG::OnRefresh() {
  // The list starts anew, and so does what is known of who answers.
  presence_.Clear();
  core_.OnRefresh();
}

void NET_CONFIG_DLG::UpdateKeyText() {
  commands_.UpdateKeyText();
}

int NET_CONFIG_DLG::FirstSelectedRow() const {
  return static_cast<int>(::SendMessageW(Control(dialog::IDC_DEVICE_LIST), LVM_GETNEXTITEM,
                                         static_cast<WPARAM>(-1), LVNI_SELECTED));
}

int NET_CONFIG_DLG::SelectedDevice() const {
  return commands_.SelectedDevice();
}

std::string NET_CONFIG_DLG::CommandText(int id) const {
  return ControlText(id);
}

void NET_CONFIG_DLG::ShowCommandMessage(const char* source) {
  ShowMessage(source);
}

std::string NET_CONFIG_DLG::ControlText(int id) const {
  const HWND control = Control(id);
  const int length = ::GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
  const int got = ::GetWindowTextW(control, text.data(), length + 1);
  return Utf8(std::wstring_view(text.data(), static_cast<std::size_t>(got > 0 ? got : 0)));
}

void NET_CONFIG_DLG::SetControlText(int id, const std::string& utf8_text) {
  ::SetWindowTextW(Control(id), Wide(utf8_text).c_str());
}

void NET_CONFIG_DLG::SetResultText(const std::string& utf8_text) {
  SetControlText(dialog::IDC_RESULT, ViewText(utf8_text.c_str()));
}

int NET_CONFIG_DLG::BeginDeviceCommand(const char* busy_text) {
  return commands_.Begin(busy_text);
}

void NET_CONFIG_DLG::OnReadConfig() {
  commands_.ReadConfig();
}

void NET_CONFIG_DLG::OnWriteConfig() {
  commands_.WriteConfig();
}

void NET_CONFIG_DLG::OnSetPassword() {
  commands_.SetPassword();
}

void NET_CONFIG_DLG::OnRestartDevice() {
  commands_.RestartDevice();
}

void NET_CONFIG_DLG::OnWriteFile() {
  commands_.WriteFile();
}

void NET_CONFIG_DLG::ApplyConfigReply(const uint8_t* /*reply*/) {}

int32_t NET_CONFIG_DLG::CollectConfig(DeviceConfig& /*record*/) {
  return -1;
}

int32_t NET_CONFIG_DLG::PrepareFileImage(uint32_t* /*position*/) {
  return 0;
}

void NET_CONFIG_DLG::ShowMessage(const std::string& utf8_text) {
  ::MessageBoxW(window_, Wide(ViewText(utf8_text.c_str())).c_str(), ProgramName().c_str(), MB_OK);
}

}  // namespace linkprobe::win32
