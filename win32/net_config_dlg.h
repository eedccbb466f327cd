// NET_CONFIG_DLG for Windows: the network side of the configuration dialog on dialog template
// 102. It owns the core (endpoint with its receiver thread, device table, page image, transfer
// engine), carries out the device commands with its own controls (device list, result box,
// password boxes) and reaches the configuration controls only through three virtuals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "dialog/device_commands.h"
#include "net/device_table.h"
#include "net/message_sink.h"
#include "net/net_core.h"
#include "net/presence.h"
#include "net/reply_event.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"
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

// The list view follows the device table row by row; every discovery answer taken in is
// passed on to `heard`.
class DeviceListBinding final : public net::DeviceTableObserver {
 public:
  explicit DeviceListBinding(std::function<void(int row)> heard) : heard_(std::move(heard)) {}
  void SetList(HWND list) { list_ = list; }
  void RowAdded(int row) override;
  void ColumnChanged(int row, int column, const std::string& utf8_text) override;
  void AllRemoved() override;
  void RowHeard(int row) override { heard_(row); }

 private:
  HWND list_ = nullptr;
  std::function<void(int row)> heard_;
};

class NET_CONFIG_DLG : protected net::ReplyHandler, protected dialog::CommandView {
 public:
  explicit NET_CONFIG_DLG(net::EndpointConfig config);
  ~NET_CONFIG_DLG() override;
  NET_CONFIG_DLG(const NET_CONFIG_DLG&) = delete;
  NET_CONFIG_DLG& operator=(const NET_CONFIG_DLG&) = delete;

  // Runs the dialog modally on template 102 of `instance`; returns when it has ended.
  INT_PTR DoModal(HINSTANCE instance);

  // The socket, the list columns, the receiver thread and the discovery timer.
  virtual BOOL OnInitDialog();
  // Stop handshake (the receiver thread ends before the socket closes), then the run ends.
  virtual void OnCancel();
  virtual void OnOK();

  void OnTimer(UINT_PTR timer_id);
  void OnNetReply();
  void OnReplyUnverified(WPARAM wparam, LPARAM lparam);
  void OnFileProgress(LPARAM lparam);
  void OnRefresh();
  void OnReadConfig();
  void OnWriteConfig();
  void OnSetPassword();
  void OnRestartDevice();
  void OnWriteFile();
  void UpdateKeyText();

  // The three operations a concrete dialog fills in. OnWriteConfig sends nothing when
  // CollectConfig returns a negative value.
  virtual void ApplyConfigReply(const uint8_t* reply);
  int32_t CollectConfig(DeviceConfig& record) override;
  int32_t PrepareFileImage(uint32_t* position) override;

  // Every message box goes through here: modal, OK only, no icon, the program's name as title.
  virtual void ShowMessage(const std::string& utf8_text);

  HWND window() const { return window_; }
  HWND Control(int id) const { return ::GetDlgItem(window_, id); }
  bool transfer_active() const { return engine_.TransferActive(); }
  net::NetCore& core() { return core_; }
  transfer::PageImage& page_image() { return page_image_; }

 protected:
  // The message map. Returns TRUE for a message it handled (a dialog procedure's result).
  virtual INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam) = 0;

  // A reply from the current target (or one that failed its check): a configuration record
  // goes into the controls first, then the outcome's text into the result box.
  void OnReplyEvent(const net::ReplyEvent& event) override;

  // The first selected row of the device list (the lowest selected index), or -1.
  int FirstSelectedRow() const override;
  // The selected row when it is a row of the device table, else -1.
  int SelectedDevice() const;
  // The common start of a device command: the busy test (with `busy_text`), the key text,
  // the selection test and the emptied result box. Returns the selected row, or -1 after
  // telling the operator why the command does not run.
  int BeginDeviceCommand(const char* busy_text);
  void SetResultText(const std::string& utf8_text) override;
  // The device commands' questions (dialog/device_commands.h).
  std::string CommandText(int id) const override;
  void ShowCommandMessage(const char* source) override;
  // A discovery answer taken into `row` of the device table.
  void OnDeviceHeard(int row);
  // Redraws the list so that its rows show their state (dialog/row_state.h): a tint where
  // another listed device answers with the same IP address, grey text where the device stopped
  // answering; the info tip says which and since when.
  void ShowPresence();
  // The list's custom drawing (NM_CUSTOMDRAW): the result for the dialog procedure.
  LRESULT OnListCustomDraw(NMLVCUSTOMDRAW* draw);
  // The list's info tip for a row (LVN_GETINFOTIPW).
  void OnListInfoTip(NMLVGETINFOTIPW* tip);
  // An edit control's text as UTF-8.
  std::string ControlText(int id) const;
  void SetControlText(int id, const std::string& utf8_text);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  bool closing_ = false;

  // The core: the sink outlives the endpoint, whose thread posts into it.
  WindowMessageSink sink_;
  DeviceListBinding list_binding_{[this](int row) { OnDeviceHeard(row); }};
  net::Presence presence_;
  net::NetCore core_;
  transfer::PageImage page_image_;
  transfer::SystemClock clock_;
  transfer::DefaultRepeatPolicy repeat_policy_;
  transfer::TransferEngine engine_;
  dialog::DeviceCommands commands_{*this, core_, page_image_, engine_};
};

}  // namespace linkprobe::win32
