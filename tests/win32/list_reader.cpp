// Test helper for the Windows dialog: reads the device list of a running linkprobe dialog from
// another process, as the operator sees it, reads a bridge's configuration with a double-click,
// or closes the dialog as a close request would.
//
//   linkprobe-list-reader wait OUTPUT MIN_ROWS TIMEOUT_MS
//     waits (bounded) until the list shows at least MIN_ROWS rows with their MAC column filled,
//     then writes one UTF-8 line per row: alias TAB ip TAB mac. Exit 0 when it got the rows,
//     1 when the time ran out (the rows it saw are written anyway), 2 on bad use or no dialog.
//   linkprobe-list-reader read OUTPUT ROW TIMEOUT_MS
//     selects the row and double-clicks it with the left button, as the operator reads a
//     bridge's configuration, then waits (bounded) for the result box to fill and writes one
//     UTF-8 line: result TAB alias box TAB "announced" when the result box raised a live-region
//     change (EVENT_OBJECT_LIVEREGIONCHANGED) by then, "silent" otherwise. Exit 0 when the
//     result came.
//   linkprobe-list-reader close TIMEOUT_MS
//     sends the dialog a close request and waits until its window is gone.
//   linkprobe-list-reader describe OUTPUT TIMEOUT_MS
//     waits (bounded) for the dialog to be shown, then writes what it shows and tells about each
//     control, one UTF-8 line per direct child window in creation order:
//       control TAB id TAB class TAB text TAB tooltip TAB accessible name
//     (the tooltip from every tooltip control of the dialog's thread that has a tool for the
//     window; the name as Microsoft Active Accessibility reports it), then one line per column
//     of the device list: column TAB index TAB title. Exit 0 when it wrote them.
//
// A list view keeps its texts in its own process, so LVM_GETITEMTEXTW goes through a buffer
// allocated in that process.
#include <windows.h>
// The include order matters: commctrl.h needs windows.h first.
#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kDialogCaption[] = L"orvante_linkprobe";
constexpr int kDeviceListId = 1000;
constexpr int kAliasId = 1001;
constexpr int kResultId = 1013;
constexpr int kColumns = 3;
constexpr int kTextChars = 512;
constexpr DWORD kPollMs = 200;
constexpr DWORD kEventObjectLiveRegionChanged = 0x8019;  // not in MinGW's headers

// The result box whose live-region changes are awaited, and whether one came.
HWND g_result_box = nullptr;
bool g_result_announced = false;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                         DWORD) {
  if (event == kEventObjectLiveRegionChanged && window == g_result_box && object == OBJID_CLIENT &&
      child == CHILDID_SELF) {
    g_result_announced = true;
  }
}

// Waits `ms` while handing this thread's messages on (an out-of-context event hook is called
// from them).
void PumpFor(DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

HWND FindDialog() {
  return ::FindWindowW(L"#32770", kDialogCaption);
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The list's texts, row by row, read through memory in the dialog's process.
class RemoteList {
 public:
  explicit RemoteList(HWND list) : list_(list) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(list, &pid);
    process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_ != nullptr) {
      remote_ = ::VirtualAllocEx(process_, nullptr, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t),
                                 MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
  }
  ~RemoteList() {
    if (remote_ != nullptr) ::VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
    if (process_ != nullptr) ::CloseHandle(process_);
  }
  bool ok() const { return remote_ != nullptr; }

  // Makes `row` the only selected row.
  bool Select(int row) const {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    if (!::WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr)) return false;
    ::SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(remote_));
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    if (!::WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr)) return false;
    return ::SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                          reinterpret_cast<LPARAM>(remote_)) != 0;
  }

  // The centre of the row's label, in the list's client coordinates.
  bool ItemCentre(int row, POINT* centre) const {
    RECT rect{};
    rect.left = LVIR_LABEL;
    if (!::WriteProcessMemory(process_, remote_, &rect, sizeof rect, nullptr)) return false;
    if (!::SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                        reinterpret_cast<LPARAM>(remote_))) {
      return false;
    }
    if (!::ReadProcessMemory(process_, remote_, &rect, sizeof rect, nullptr)) return false;
    *centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    return true;
  }

  int Rows() const { return static_cast<int>(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }

  // The title of `column`; false when the list has no such column.
  bool ColumnTitle(int column, std::wstring* title) const {
    auto* remote_text = reinterpret_cast<wchar_t*>(static_cast<char*>(remote_) + sizeof(LVITEMW));
    LVCOLUMNW item{};
    item.mask = LVCF_TEXT;
    item.pszText = remote_text;
    item.cchTextMax = kTextChars;
    if (!::WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr)) return false;
    if (!::SendMessageW(list_, LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                        reinterpret_cast<LPARAM>(remote_))) {
      return false;
    }
    std::vector<wchar_t> text(kTextChars + 1, L'\0');
    if (!::ReadProcessMemory(process_, remote_text, text.data(), kTextChars * sizeof(wchar_t),
                             nullptr)) {
      return false;
    }
    *title = text.data();
    return true;
  }

  std::wstring Text(int row, int column) const {
    auto* remote_text = reinterpret_cast<wchar_t*>(static_cast<char*>(remote_) + sizeof(LVITEMW));
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = remote_text;
    item.cchTextMax = kTextChars;
    const wchar_t empty = L'\0';
    if (!::WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr) ||
        !::WriteProcessMemory(process_, remote_text, &empty, sizeof empty, nullptr)) {
      return {};
    }
    ::SendMessageW(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(remote_));
    std::vector<wchar_t> text(kTextChars + 1, L'\0');
    if (!::ReadProcessMemory(process_, remote_text, text.data(), kTextChars * sizeof(wchar_t),
                             nullptr)) {
      return {};
    }
    return std::wstring(text.data());
  }

 private:
  HWND list_;
  HANDLE process_ = nullptr;
  void* remote_ = nullptr;
};

// Waits (bounded) for the dialog window with its device list: the window exists a moment
// before the controls of its template do.
HWND WaitForDialog(ULONGLONG end) {
  for (;;) {
    const HWND dialog = FindDialog();
    if (dialog != nullptr && ::GetDlgItem(dialog, kDeviceListId) != nullptr) return dialog;
    if (::GetTickCount64() >= end) return nullptr;
    ::Sleep(kPollMs);
  }
}

// Writes `lines` to `output`, one a line in UTF-8; false (with a word on stderr) when the file
// cannot be opened.
bool WriteLines(const wchar_t* output, const std::vector<std::wstring>& lines) {
  FILE* out = ::_wfopen(output, L"wb");
  if (out == nullptr) {
    std::fprintf(stderr, "list-reader: cannot write the output file\n");
    return false;
  }
  for (const std::wstring& line : lines) std::fprintf(out, "%s\n", Utf8(line).c_str());
  std::fclose(out);
  return true;
}

int Wait(const wchar_t* output, int min_rows, DWORD timeout_ms) {
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  const HWND dialog = WaitForDialog(end);
  if (dialog == nullptr) {
    std::fprintf(stderr, "list-reader: no dialog window\n");
    return 2;
  }
  RemoteList list(::GetDlgItem(dialog, kDeviceListId));
  if (!list.ok()) {
    std::fprintf(stderr, "list-reader: cannot reach the dialog's process\n");
    return 2;
  }
  std::vector<std::wstring> lines;
  bool complete = false;
  for (;;) {
    lines.clear();
    const int rows = list.Rows();
    complete = rows >= min_rows;
    for (int row = 0; row < rows; ++row) {
      std::wstring line;
      for (int column = 0; column < kColumns; ++column) {
        const std::wstring text = list.Text(row, column);
        if (column == kColumns - 1 && text.empty()) complete = false;
        line += (column > 0 ? L"\t" : L"") + text;
      }
      lines.push_back(line);
    }
    if (complete || ::GetTickCount64() >= end) break;
    ::Sleep(kPollMs);
  }
  // The dialog paints what it lists now, so a screenshot taken next shows these rows.
  ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  if (!WriteLines(output, lines)) return 2;
  return complete ? 0 : 1;
}

// A control's text; WM_GETTEXT is carried between processes by the system.
std::wstring ControlText(HWND dialog, int id) {
  wchar_t text[kTextChars] = {};
  ::SendMessageW(::GetDlgItem(dialog, id), WM_GETTEXT, kTextChars, reinterpret_cast<LPARAM>(text));
  return text;
}

int Read(const wchar_t* output, int row, DWORD timeout_ms) {
  const HWND dialog = FindDialog();
  const HWND list_window = dialog != nullptr ? ::GetDlgItem(dialog, kDeviceListId) : nullptr;
  if (list_window == nullptr) {
    std::fprintf(stderr, "list-reader: no dialog window\n");
    return 2;
  }
  RemoteList list(list_window);
  POINT at{};
  if (!list.ok() || row >= list.Rows() || !list.Select(row) || !list.ItemCentre(row, &at)) {
    std::fprintf(stderr, "list-reader: cannot select row %d\n", row);
    return 2;
  }
  g_result_box = ::GetDlgItem(dialog, kResultId);
  DWORD process = 0;
  ::GetWindowThreadProcessId(dialog, &process);
  const HWINEVENTHOOK hook =
      ::SetWinEventHook(kEventObjectLiveRegionChanged, kEventObjectLiveRegionChanged, nullptr,
                        &OnWinEvent, process, 0, WINEVENT_OUTOFCONTEXT);
  // The mouse messages of a left double-click, in the order the system sends them.
  const LPARAM where = MAKELPARAM(at.x, at.y);
  ::PostMessageW(list_window, WM_LBUTTONDOWN, MK_LBUTTON, where);
  ::PostMessageW(list_window, WM_LBUTTONUP, 0, where);
  ::PostMessageW(list_window, WM_LBUTTONDBLCLK, MK_LBUTTON, where);
  ::PostMessageW(list_window, WM_LBUTTONUP, 0, where);
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  std::wstring result;
  for (;;) {
    result = ControlText(dialog, kResultId);
    if ((!result.empty() && g_result_announced) || ::GetTickCount64() >= end) break;
    PumpFor(kPollMs);
  }
  if (hook != nullptr) ::UnhookWinEvent(hook);
  ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  FILE* out = ::_wfopen(output, L"wb");
  if (out == nullptr) {
    std::fprintf(stderr, "list-reader: cannot write the output file\n");
    return 2;
  }
  std::fprintf(out, "%s\t%s\t%s\n", Utf8(result).c_str(),
               Utf8(ControlText(dialog, kAliasId)).c_str(),
               g_result_announced ? "announced" : "silent");
  std::fclose(out);
  return result.empty() ? 1 : 0;
}

int Close(DWORD timeout_ms) {
  const HWND dialog = FindDialog();
  if (dialog == nullptr) {
    std::fprintf(stderr, "list-reader: no dialog window\n");
    return 2;
  }
  ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  while (::IsWindow(dialog)) {
    if (::GetTickCount64() >= end) return 1;
    ::Sleep(kPollMs);
  }
  return 0;
}

// The tooltip texts of every tool a tooltip control of the dialog's thread has for a window
// (TTF_IDISHWND tools, by window). The structures live in the dialog's process.
std::map<HWND, std::wstring> ToolTexts(HWND dialog) {
  std::map<HWND, std::wstring> texts;
  DWORD pid = 0;
  const DWORD thread = ::GetWindowThreadProcessId(dialog, &pid);
  std::vector<HWND> tips;
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM found) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (::lstrcmpiW(name, TOOLTIPS_CLASSW) == 0) {
          reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&tips));
  const HANDLE process =
      ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (process == nullptr) return texts;
  void* remote =
      ::VirtualAllocEx(process, nullptr, sizeof(TTTOOLINFOW) + kTextChars * sizeof(wchar_t),
                       MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  auto* remote_text = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(TTTOOLINFOW));
  for (const HWND tip : tips) {
    const int count = static_cast<int>(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; remote != nullptr && i < count; ++i) {
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      if (!::WriteProcessMemory(process, remote, &tool, sizeof tool, nullptr) ||
          !::SendMessageW(tip, TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                          reinterpret_cast<LPARAM>(remote)) ||
          !::ReadProcessMemory(process, remote, &tool, sizeof tool, nullptr)) {
        continue;
      }
      if ((tool.uFlags & TTF_IDISHWND) == 0) continue;
      // The text on its own, with the buffer's size (a tool's text may be long).
      const wchar_t empty = L'\0';
      tool.lpszText = remote_text;
      if (!::WriteProcessMemory(process, remote, &tool, sizeof tool, nullptr) ||
          !::WriteProcessMemory(process, remote_text, &empty, sizeof empty, nullptr)) {
        continue;
      }
      ::SendMessageW(tip, TTM_GETTEXTW, kTextChars, reinterpret_cast<LPARAM>(remote));
      std::vector<wchar_t> text(kTextChars + 1, L'\0');
      if (!::ReadProcessMemory(process, remote_text, text.data(), kTextChars * sizeof(wchar_t),
                               nullptr)) {
        continue;
      }
      texts[reinterpret_cast<HWND>(tool.uId)] = text.data();
    }
  }
  if (remote != nullptr) ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  ::CloseHandle(process);
  return texts;
}

// The name Microsoft Active Accessibility reports for a window's client object. (The interface
// id comes from __uuidof: the import library's IID_IAccessible symbol is not the GUID.)
std::wstring AccessibleName(HWND window) {
  IAccessible* accessible = nullptr;
  const HRESULT found =
      ::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                   reinterpret_cast<void**>(&accessible));
  if (FAILED(found) || accessible == nullptr) {
    wchar_t text[48];
    std::swprintf(text, 48, L"<no accessible object: 0x%08lx>", static_cast<unsigned long>(found));
    return text;
  }
  VARIANT self;
  ::VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::wstring out;
  const HRESULT named = accessible->get_accName(self, &name);
  if (SUCCEEDED(named) && name != nullptr) {
    out.assign(name, ::SysStringLen(name));
    ::SysFreeString(name);
  } else if (FAILED(named)) {
    wchar_t text[48];
    std::swprintf(text, 48, L"<no name: 0x%08lx>", static_cast<unsigned long>(named));
    out = text;
  }
  accessible->Release();
  return out;
}

// Tabs and line breaks inside a text would break the line format.
std::wstring OneField(std::wstring text) {
  for (wchar_t& ch : text) {
    if (ch == L'\t' || ch == L'\r' || ch == L'\n') ch = L' ';
  }
  return text;
}

int Describe(const wchar_t* output, DWORD timeout_ms) {
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  const HWND dialog = WaitForDialog(end);
  // The dialog manager shows the window once WM_INITDIALOG has returned, that is once the
  // dialog has set its texts, tooltips and names.
  while (dialog != nullptr && !::IsWindowVisible(dialog) && ::GetTickCount64() < end) {
    ::Sleep(kPollMs);
  }
  if (dialog == nullptr || !::IsWindowVisible(dialog)) {
    std::fprintf(stderr, "list-reader: no dialog window\n");
    return 2;
  }
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "list-reader: COM did not start\n");
    return 2;
  }
  const std::map<HWND, std::wstring> tips = ToolTexts(dialog);
  std::vector<std::wstring> lines;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t window_class[64] = {};
    ::GetClassNameW(child, window_class, 64);
    wchar_t text[kTextChars] = {};
    ::SendMessageW(child, WM_GETTEXT, kTextChars, reinterpret_cast<LPARAM>(text));
    const auto tip = tips.find(child);
    lines.push_back(L"control\t" + std::to_wstring(::GetDlgCtrlID(child)) + L"\t" + window_class +
                    L"\t" + OneField(text) + L"\t" +
                    OneField(tip == tips.end() ? std::wstring() : tip->second) + L"\t" +
                    OneField(AccessibleName(child)));
  }
  ::CoUninitialize();
  RemoteList list(::GetDlgItem(dialog, kDeviceListId));
  std::wstring title;
  for (int column = 0; list.ok() && list.ColumnTitle(column, &title); ++column) {
    lines.push_back(L"column\t" + std::to_wstring(column) + L"\t" + OneField(title));
  }
  if (!WriteLines(output, lines)) return 2;
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wcscmp(argv[1], L"wait") == 0) {
    return Wait(argv[2], _wtoi(argv[3]), static_cast<DWORD>(_wtoi(argv[4])));
  }
  if (argc == 5 && std::wcscmp(argv[1], L"read") == 0) {
    return Read(argv[2], _wtoi(argv[3]), static_cast<DWORD>(_wtoi(argv[4])));
  }
  if (argc == 4 && std::wcscmp(argv[1], L"describe") == 0) {
    return Describe(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
  }
  if (argc == 3 && std::wcscmp(argv[1], L"close") == 0) {
    return Close(static_cast<DWORD>(_wtoi(argv[2])));
  }
  std::fprintf(stderr,
               "usage: linkprobe-list-reader wait OUTPUT MIN_ROWS TIMEOUT_MS\n"
               "       linkprobe-list-reader read OUTPUT ROW TIMEOUT_MS\n"
               "       linkprobe-list-reader close TIMEOUT_MS\n"
               "       linkprobe-list-reader describe OUTPUT TIMEOUT_MS\n");
  return 2;
}
