// NET_CONFIG_DLG: the network side of the configuration dialog. It owns the endpoint with its
// receiver thread, the device table behind the list view, the page image and the transfer
// engine, carries out the device commands with its own controls (device list, result box,
// password boxes) and reaches the configuration controls only through three virtuals.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QEvent>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "dialog/device_commands.h"
#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "net/device_table.h"
#include "net/message_sink.h"
#include "net/net_core.h"
#include "net/presence.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"
#include "ui/dialog_room.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace linkprobe::ui {

// A message the receiver thread posted, carried to the window thread as a Qt event.
class PostedMessageEvent final : public QEvent {
 public:
  PostedMessageEvent(uint32_t message, uint64_t wparam, int64_t lparam);
  static QEvent::Type EventType();
  net::Message message;
};

// Posts the receiver thread's messages to the dialog's event queue (thread-safe, FIFO).
class PostedEventSink final : public net::MessageSink {
 public:
  explicit PostedEventSink(QObject* receiver) : receiver_(receiver) {}
  void PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) override;

 private:
  QObject* receiver_;
};

// The device list view follows the device table row by row; every discovery answer taken in
// is passed on to `heard`.
class DeviceListBinding final : public net::DeviceTableObserver {
 public:
  DeviceListBinding(QTreeWidget*& list, std::function<void(int row)> heard)
      : list_(list), heard_(std::move(heard)) {}
  void RowAdded(int row) override;
  void ColumnChanged(int row, int column, const std::string& utf8_text) override;
  void AllRemoved() override;
  void RowHeard(int row) override;

 private:
  QTreeWidget*& list_;
  std::function<void(int row)> heard_;
};

class NET_CONFIG_DLG : public QDialog, protected net::ReplyHandler, protected CommandView {
  Q_OBJECT
 public:
  explicit NET_CONFIG_DLG(net::EndpointConfig config, QWidget* parent = nullptr);
  ~NET_CONFIG_DLG() override;

  // Runs once, just before the window first shows: the socket, the list columns, the
  // receiver thread and the discovery timer.
  virtual bool OnInitDialog();
  // Stop handshake (the receiver thread ends before the socket closes), then the dialog ends.
  virtual void OnCancel();
  virtual void OnOK();

  void OnTimer(int timer_id);
  void OnNetReply();
  void OnReplyUnverified(uint64_t wparam, int64_t lparam);
  void OnFileProgress(int64_t lparam);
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
  virtual void ShowMessage(const QString& text);

  // The control with template id `id` (labels and group boxes have none).
  QWidget* Control(int id) const;
  // The label whose buddy control `id` is, or nullptr.
  QLabel* LabelOf(int id) const;
  bool transfer_active() const { return engine_.TransferActive(); }
  net::NetCore& core() { return core_; }
  const transfer::PageImage& page_image() const { return page_image_; }
  transfer::PageImage& page_image() { return page_image_; }
  // Whether the receiver thread may still run (its socket word is not yet SOCKET_ENDED).
  bool receiver_running() { return core_.endpoint().socket_handle() != net::SOCKET_ENDED; }
  uint16_t local_port() { return core_.endpoint().local_port(); }
  // Which listed devices answer discovery, and since when.
  const net::Presence& presence() const { return presence_; }

  void setVisible(bool visible) override;
  void accept() override;  // the OK command: OnOK
  void reject() override;  // Escape, the exit button and a close request: OnCancel

 protected:
  // The first selected row of the device list (the lowest selected index), or -1.
  int FirstSelectedRow() const override;
  // The selected row when it is a row of the device table, else -1.
  int SelectedDevice() const;
  // The common start of a device command: the busy test (with `busy_text`), the key text,
  // the selection test and the emptied result box. Returns the selected row, or -1 after
  // telling the operator why the command does not run.
  int BeginDeviceCommand(const char* busy_text);
  // A reply from the current target (or one that failed its check): a configuration record
  // goes into the controls first, then the outcome's text into the result box.
  void OnReplyEvent(const net::ReplyEvent& event) override;
  void SetResultText(const std::string& utf8_text) override;
  // The device commands' questions (dialog/device_commands.h).
  std::string CommandText(int id) const override;
  void ShowCommandMessage(const char* source) override;
  void SetResult(const QString& text);
  // A discovery answer taken into `row` of the device table.
  void OnDeviceHeard(int row);
  // Marks the rows in trouble: a tint where another listed device answers with the same IP
  // address, grey text where the device stopped answering; a tooltip says which and since
  // when. Rows keep their place, columns and sizes.
  void ShowPresence();
  BaseUnits base_units() const { return base_units_; }

  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Enter: presses `focused` when it is a push button, else the default button.
  void PressForEnter(QObject* focused);
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Controls bound by this class.
  QLineEdit* password_box_ = nullptr;        // 1015
  QTreeWidget* device_list_ = nullptr;       // 1000
  QLineEdit* result_box_ = nullptr;          // 1013
  QLineEdit* new_password_ = nullptr;        // 1017
  QLineEdit* new_password_again_ = nullptr;  // 1018

 private:
  void BuildTemplate(const DialogTemplate& tmpl);
  // Tooltips, accessible names and label buddies from the control descriptions.
  void DescribeControls();
  bool initialised_ = false;
  bool closing_ = false;
  BaseUnits base_units_;
  std::map<int, QWidget*> controls_;
  std::vector<std::pair<const char*, QLabel*>> labels_;  // template text, label
  QPushButton* refresh_button_ = nullptr;

  // The core: the sink outlives the endpoint, whose thread posts into it.
  PostedEventSink sink_{this};
  DeviceListBinding list_binding_{device_list_, [this](int row) { OnDeviceHeard(row); }};
  net::Presence presence_;
  net::NetCore core_;
  transfer::PageImage page_image_;
  transfer::SystemClock clock_;
  transfer::DefaultRepeatPolicy repeat_policy_;
  transfer::TransferEngine engine_;
  DeviceCommands commands_{*this, core_, page_image_, engine_};
  QBasicTimer discovery_timer_;
};

}  // namespace linkprobe::ui
