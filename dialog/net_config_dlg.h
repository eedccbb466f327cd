// NET_CONFIG_DLG: the network side of the configuration dialog, free of any toolkit. It owns
// the endpoint with its receiver thread, the device table behind the list, what is known of who
// answers, the page image and the transfer engine; it starts them in order, runs the discovery
// tick, dispatches the posted messages and the replies, carries out the device commands and the
// stop handshake, and decides how each list row looks. It reaches the window only through a
// DialogView and the configuration controls only through three virtuals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dialog/device_commands.h"
#include "dialog/dialog_view.h"
#include "net/device_table.h"
#include "net/message_sink.h"
#include "net/net_core.h"
#include "net/presence.h"
#include "net/reply_event.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"

namespace linkprobe::dialog {

inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;

// The periodic timers the controller asks of its view.
inline constexpr int TIMER_DISCOVERY = net::TIMER_DISCOVERY;
inline constexpr int TIMER_NO_ANSWER = 3;
inline constexpr int kDiscoveryPeriodMs = 1000;
// How long a command waits for its answer before the result box says none came (the command
// line's default wait).
inline constexpr int kAnswerWaitMs = 3000;

class NET_CONFIG_DLG : protected net::ReplyHandler,
                       protected CommandView,
                       protected net::DeviceTableObserver {
 public:
  // `sink` posts to the view's window thread and must outlive the controller; `transport`
  // (not owned) replaces the UDP socket, as in tests.
  NET_CONFIG_DLG(DialogView& view, net::MessageSink& sink, net::EndpointConfig config,
                 net::DatagramTransport* transport = nullptr);
  ~NET_CONFIG_DLG() override;
  NET_CONFIG_DLG(const NET_CONFIG_DLG&) = delete;
  NET_CONFIG_DLG& operator=(const NET_CONFIG_DLG&) = delete;

  // Once, before the window first shows: the list columns, the table emptied, the socket and
  // the receiver thread, then the discovery timer.
  virtual bool OnInitDialog();
  // Exit, Escape and a close request: during an upload the operator is asked first; then the
  // stop handshake (the receiver thread ends before the socket closes) and the dialog ends.
  virtual void OnCancel();
  virtual void OnOK();
  // The stop handshake and the end without a question, as a signal to the program ends it.
  void EndNow();

  void OnTimer(int timer_id);
  // A message the receiver thread posted, now on the window thread.
  void OnPostedMessage(const net::Message& message);
  void OnNetReply();
  void OnReplyUnverified(uint64_t wparam, int64_t lparam);
  void OnFileProgress(int64_t lparam);

  void OnRefresh();
  void OnReadConfig();
  void OnWriteConfig();
  void OnSetPassword();
  void OnRestartDevice();
  void OnWriteFile();
  // Enter on the device list reads the selected device, as a double-click does.
  void OnListEnter() { OnReadConfig(); }
  void UpdateKeyText();

  // The three operations a concrete dialog fills in. OnWriteConfig sends nothing when
  // CollectConfig returns a negative value, OnWriteFile nothing when PrepareFileImage does.
  virtual void ApplyConfigReply(const uint8_t* reply);
  int32_t CollectConfig(DeviceConfig& record) override;
  int32_t PrepareFileImage(uint32_t* position) override;

  bool transfer_active() const { return engine_.TransferActive(); }
  net::NetCore& core() { return core_; }
  const net::Presence& presence() const { return presence_; }
  transfer::PageImage& page_image() { return page_image_; }
  const transfer::PageImage& page_image() const { return page_image_; }
  // The MAC of the device whose verified configuration reply last filled the controls.
  const std::optional<MacAddress>& fields_read_from() const { return fields_read_from_; }
  // The selected row when it is a row of the device table, else -1.
  int SelectedDevice() const { return commands_.SelectedDevice(); }

 protected:
  DialogView& view() { return view_; }
  const DialogView& view() const { return view_; }
  // The common start of a device command (see DeviceCommands::Begin).
  int BeginDeviceCommand(const char* busy_text) { return commands_.Begin(busy_text); }
  // Sends a request to `row` and waits for its answer (see kAnswerWaitMs).
  void SendAndAwait(int row, uint8_t* packet);
  void ShowMessage(const char* source) { view_.ShowMessageBox(view_.Text(source)); }

  // ReplyHandler: a configuration record goes into the controls first, then the outcome's text
  // into the result box; the last answer to arrive decides it.
  void OnReplyEvent(const net::ReplyEvent& event) override;

  // CommandView.
  std::string CommandText(int id) const override { return view_.ControlText(id); }
  int FirstSelectedRow() const override { return view_.FirstSelectedRow(); }
  void SetResultText(const std::string& utf8_text) override;
  // An answer, the lack of one or the end of an upload: shown, and read out by assistive
  // technology.
  void ShowResult(const std::string& utf8_text);
  void ShowCommandMessage(const char* source) override { ShowMessage(source); }
  bool ConfirmConfigWrite(int row) override;
  bool ConfirmRecordWrite(int row, const DeviceConfig& record) override;
  bool ConfirmPasswordRemoval() override;

  // DeviceTableObserver: the list follows the table row by row.
  void RowAdded(int row) override;
  void ColumnChanged(int row, int column, const std::string& utf8_text) override;
  void AllRemoved() override;
  void RowHeard(int row) override;

 private:
  // Every row's looks and tooltip, and the caption's word on a full table.
  void ShowPresence();
  void ShowTableFull();
  void AwaitAnswer();
  void StopAwaiting();

  DialogView& view_;
  bool closing_ = false;
  bool awaiting_answer_ = false;
  std::optional<MacAddress> fields_read_from_;
  uint64_t turned_away_shown_ = 0;
  // The arrival of the answer whose outcome the result box shows.
  uint64_t result_arrival_ = 0;

  net::Presence presence_;
  net::NetCore core_;
  transfer::PageImage page_image_;
  transfer::SystemClock clock_;
  transfer::DefaultRepeatPolicy repeat_policy_;
  transfer::TransferEngine engine_;
  DeviceCommands commands_{*this, core_, page_image_, engine_};
};

}  // namespace linkprobe::dialog
