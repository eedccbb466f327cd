// NET_CONFIG_DLG for Windows: the Win32 view of the configuration dialog on dialog template
// 102 (the generated resource). It routes the window's messages (buttons, list notifications,
// timers, posted messages) into the controller (dialog/config_dlg.h) and carries out what the
// controller asks of a view with the dialog's controls. The rules all live in the controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dialog/config_dlg.h"
#include "dialog/dialog_view.h"
#include "net/message_sink.h"
#include "win32/windows_api.h"

namespace linkprobe::win32 {

inline constexpr int IDD_CONFIG_DIALOG = 102;

// The program file's name without its extension: the title of every message box.
std::wstring ProgramName();

// Posts the receiver thread's messages to the dialog window (PostMessageW is thread-safe and
// keeps the order). Until the window exists, and after it is gone, nothing is posted.
class WindowMessageSink final : public net::MessageSink {
 public:
  void SetWindow(HWND window) { window_.store(window, std::memory_order_release); }
  void PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) override;

 private:
  std::atomic<HWND> window_{nullptr};
};

class NET_CONFIG_DLG : protected dialog::DialogView {
 public:
  explicit NET_CONFIG_DLG(net::EndpointConfig config);
  ~NET_CONFIG_DLG() override;
  NET_CONFIG_DLG(const NET_CONFIG_DLG&) = delete;
  NET_CONFIG_DLG& operator=(const NET_CONFIG_DLG&) = delete;

  // Runs the dialog modally on template 102 of `instance`; returns when it has ended.
  INT_PTR DoModal(HINSTANCE instance);

  dialog::ConfigDlg& controller() { return controller_; }
  HWND window() const { return window_; }
  HWND Control(int id) const { return ::GetDlgItem(window_, id); }

 protected:
  // The message map. Returns TRUE for a message it handled (a dialog procedure's result).
  virtual INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // DialogView.
  std::string ControlText(int id) const override;
  void SetControlText(int id, const std::string& utf8_text) override;
  dialog::Octets Address(int id) const override;
  void SetAddress(int id, const dialog::Octets& octets) override;
  void SetComboItems(int id, const std::vector<std::string>& utf8_items) override;
  int ComboSelection(int id) const override;
  void SetComboSelection(int id, int index) override;
  void ShowControl(int id, bool shown) override;
  void FocusControl(int id) override;
  void SetTitle(const std::string& utf8_text) override;
  void AnnounceChange(int id) override;
  void SetListColumns(const std::vector<dialog::ListColumn>& columns) override;
  void InsertRow(int row) override;
  void SetRowText(int row, int column, const std::string& utf8_text) override;
  void ClearRows() override;
  void SetRowState(int row, const dialog::RowLook& look, const std::string& tooltip) override;
  int FirstSelectedRow() const override;
  void ShowMessageBox(const std::string& utf8_text) override;
  bool AskYesNo(const std::string& utf8_text, bool default_yes) override;
  void StartTimer(int id, int period_ms) override;
  void StopTimer(int id) override;
  void EndDialog(int result) override;
  std::string Text(const char* source) const override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The list's notifications: double-click, Enter, custom drawing and info tips.
  INT_PTR OnListNotify(const NMHDR* header);
  // The list's custom drawing (NM_CUSTOMDRAW): the result for the dialog procedure.
  LRESULT OnListCustomDraw(NMLVCUSTOMDRAW* draw);
  // The list's info tip for a row (LVN_GETINFOTIPW).
  void OnListInfoTip(NMLVGETINFOTIPW* tip);

  // What the controller last said of each list row.
  struct RowShown {
    dialog::RowLook look;
    std::wstring tooltip;  // CR LF between lines, as the tip breaks them
  };

  HWND window_ = nullptr;
  std::vector<RowShown> rows_;
  // The sink outlives the controller, whose receiver thread posts into it.
  WindowMessageSink sink_;
  dialog::ConfigDlg controller_;
};

}  // namespace linkprobe::win32
