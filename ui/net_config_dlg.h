// NET_CONFIG_DLG: the Qt view of the configuration dialog. It builds the widgets from template
// 102, routes the toolkit's events (buttons, keys, double-clicks, timers, posted messages) into
// the controller (dialog/config_dlg.h) and carries out what the controller asks of a view:
// control texts, list rows and their looks, message boxes, questions and timers. The rules
// all live in the controller.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QEvent>
#include <QString>
#include <map>
#include <utility>
#include <vector>

#include "dialog/config_dlg.h"
#include "dialog/dialog_template.h"
#include "dialog/dialog_view.h"
#include "net/message_sink.h"
#include "ui/dialog_room.h"

class QGroupBox;
class QLabel;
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

class NET_CONFIG_DLG : public QDialog, protected DialogView {
  Q_OBJECT
 public:
  explicit NET_CONFIG_DLG(net::EndpointConfig config, QWidget* parent = nullptr);
  ~NET_CONFIG_DLG() override;

  // The rules behind the window.
  dialog::ConfigDlg& controller() { return controller_; }

  // Every message box and every question goes through these: modal, no icon, the program's
  // name as title. Ask returns true for yes; Enter presses yes only when `default_yes`.
  virtual void ShowMessage(const QString& text);
  virtual bool Ask(const QString& text, bool default_yes);

  // The control with template id `id` (labels and group boxes have none).
  QWidget* Control(int id) const;
  // The label whose buddy control `id` is, or nullptr.
  QLabel* LabelOf(int id) const;
  bool transfer_active() const { return controller_.transfer_active(); }
  net::NetCore& core() { return controller_.core(); }
  const transfer::PageImage& page_image() const { return controller_.page_image(); }
  const net::Presence& presence() const { return controller_.presence(); }
  // Whether the receiver thread may still run (its socket word is not yet SOCKET_ENDED).
  bool receiver_running() { return core().endpoint().socket_handle() != net::SOCKET_ENDED; }
  uint16_t local_port() { return core().endpoint().local_port(); }
  int32_t file_size() const { return controller_.file_size(); }
  const uint8_t* file_data() const { return controller_.file_data(); }

  void setVisible(bool visible) override;
  void accept() override;  // the OK command
  void reject() override;  // Escape, the exit button and a close request: OnCancel

 protected:
  BaseUnits base_units() const { return base_units_; }

  // DialogView.
  std::string ControlText(int id) const override;
  void SetControlText(int id, const std::string& utf8_text) override;
  Octets Address(int id) const override;
  void SetAddress(int id, const Octets& octets) override;
  void SetComboItems(int id, const std::vector<std::string>& utf8_items) override;
  int ComboSelection(int id) const override;
  void SetComboSelection(int id, int index) override;
  void ShowControl(int id, bool shown) override;
  void FocusControl(int id) override;
  void SetTitle(const std::string& utf8_text) override;
  void AnnounceChange(int id) override;
  void SetListColumns(const std::vector<ListColumn>& columns) override;
  void InsertRow(int row) override;
  void SetRowText(int row, int column, const std::string& utf8_text) override;
  void ClearRows() override;
  void SetRowState(int row, const RowLook& look, const std::string& tooltip) override;
  int FirstSelectedRow() const override;
  void ShowMessageBox(const std::string& utf8_text) override;
  bool AskYesNo(const std::string& utf8_text, bool default_yes) override;
  void StartTimer(int id, int period_ms) override;
  void StopTimer(int id) override;
  void EndDialog(int result) override;
  std::string Text(const char* source) const override;

  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Enter: the device list reads the selected device, a push button with the focus is
  // pressed, and anywhere else the default button.
  void PressForEnter(QObject* focused);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildTemplate(const DialogTemplate& tmpl);
  // Makes every control inside one of `groups` a child of that group box, in place.
  void PlaceInGroups(const std::vector<QGroupBox*>& groups);
  // Tooltips, accessible names and label buddies from the control descriptions.
  void DescribeControls();

  bool initialised_ = false;
  BaseUnits base_units_;
  std::map<int, QWidget*> controls_;
  std::vector<std::pair<const char*, QLabel*>> labels_;  // template text, label
  QPushButton* refresh_button_ = nullptr;
  QTreeWidget* device_list_ = nullptr;
  std::map<int, QBasicTimer> timers_;  // by the controller's timer id

  // The sink outlives the controller, whose receiver thread posts into it.
  PostedEventSink sink_{this};
  dialog::ConfigDlg controller_;
};

}  // namespace linkprobe::ui
