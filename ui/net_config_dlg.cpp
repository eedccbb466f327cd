// The network dialog: template 102 turned into widgets, the posted messages, the discovery
// timer, reply dispatch and the device commands.
#include "ui/net_config_dlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimerEvent>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "dialog/display_text.h"
#include "dialog/row_state.h"
#include "dialog/startup.h"
#include "protocol/address_text.h"
#include "protocol/codepage.h"
#include "protocol/key_text.h"
#include "protocol/requests.h"
#include "ui/ip_address_edit.h"
#include "ui/language.h"

namespace linkprobe::ui {

namespace {

constexpr int kDiscoveryPeriodMs = 1000;

// The tint of a row whose IP address another listed device answers with as well.
const QColor kSharedIpTint(255, 214, 153);

// The wall-clock time of a moment of the steady clock, seen from now.
QDateTime WallTimeOf(net::Presence::Clock::time_point moment) {
  const auto ago =
      std::chrono::duration_cast<std::chrono::milliseconds>(net::Presence::Clock::now() - moment);
  return QDateTime::currentDateTime().addMSecs(-ago.count());
}

// The dialog font's base units, as the platform derives them for dialog templates: the
// average width of the 52 Latin letters, rounded, and the character height.
BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return BaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

std::string TrText(const char* source) {
  return Tr(source).toStdString();
}

}  // namespace

PostedMessageEvent::PostedMessageEvent(uint32_t msg, uint64_t wparam, int64_t lparam)
    : QEvent(EventType()), message{msg, wparam, lparam} {}

QEvent::Type PostedMessageEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void PostedEventSink::PostMessage(uint32_t message, uint64_t wparam, int64_t lparam) {
  QCoreApplication::postEvent(receiver_, new PostedMessageEvent(message, wparam, lparam));
}

void DeviceListBinding::RowAdded(int row) {
  list_->insertTopLevelItem(row, new QTreeWidgetItem());
}

void DeviceListBinding::ColumnChanged(int row, int column, const std::string& utf8_text) {
  if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
    item->setText(column, QString::fromStdString(DisplayText(utf8_text)));
  }
}

void DeviceListBinding::AllRemoved() {
  list_->clear();
}

void DeviceListBinding::RowHeard(int row) {
  heard_(row);
}

NET_CONFIG_DLG::NET_CONFIG_DLG(net::EndpointConfig config, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      core_(std::move(config), sink_),
      engine_(core_, sink_, page_image_, clock_, repeat_policy_) {
  BuildTemplate(Template102());
  password_box_ = qobject_cast<QLineEdit*>(Control(IDC_PASSWORD));
  device_list_ = qobject_cast<QTreeWidget*>(Control(IDC_DEVICE_LIST));
  result_box_ = qobject_cast<QLineEdit*>(Control(IDC_RESULT));
  new_password_ = qobject_cast<QLineEdit*>(Control(IDC_NEW_PASSWORD));
  new_password_again_ = qobject_cast<QLineEdit*>(Control(IDC_NEW_PASSWORD_AGAIN));
  core_.table().SetObserver(&list_binding_);
  core_.endpoint().SetTransferHooks(&engine_);
}

NET_CONFIG_DLG::~NET_CONFIG_DLG() {
  // The receiver thread must be gone before the widgets and the event target are.
  core_.Close();
  core_.table().SetObserver(nullptr);
}

void NET_CONFIG_DLG::BuildTemplate(const DialogTemplate& tmpl) {
  setWindowTitle(QString::fromUtf8(tmpl.caption));  // the program's name in every language
  QFont font(QString::fromUtf8(tmpl.font_family));
  font.setPointSize(tmpl.font_points);
  setFont(font);
  base_units_ = BaseUnitsOf(font);
  setFixedSize(base_units_.ToPixelsX(tmpl.width), base_units_.ToPixelsY(tmpl.height));

  QWidget* previous_tab_stop = nullptr;
  int static_index = 0;
  for (const ControlTemplate& c : tmpl.controls) {
    const QString text = *c.text != '\0' ? Tr(c.text) : QString();
    QWidget* widget = nullptr;
    int height_du = c.height;
    switch (c.kind) {
      case ControlKind::kPushButton: {
        auto* button = new QPushButton(text, this);
        // Enter is routed by the dialog itself (keyPressEvent and the event filter): a push
        // button with the focus is pressed, anywhere else the default button (刷新).
        button->setAutoDefault(false);
        button->setDefault((c.styles & kStyleDefaultButton) != 0);
        if (c.styles & kStyleDefaultButton) refresh_button_ = button;
        widget = button;
        break;
      }
      case ControlKind::kListView: {
        auto* list = new QTreeWidget(this);
        list->setRootIsDecorated(false);
        list->setItemsExpandable(false);
        list->setUniformRowHeights(true);
        list->setSortingEnabled(false);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setFrameShape(QFrame::StyledPanel);
        list->setColumnCount(0);
        // Keep the selection as visible as with the focus (show selection always).
        QPalette palette = list->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight,
                         palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Active, QPalette::HighlightedText));
        list->setPalette(palette);
        list->viewport()->installEventFilter(this);
        widget = list;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        labels_.emplace_back(c.text, label);
        widget = label;
        break;
      }
      case ControlKind::kGroupBox:
        widget = new QGroupBox(text, this);
        break;
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(text, this);
        edit->setReadOnly((c.styles & kStyleReadOnly) != 0);
        if (c.styles & kStylePassword) edit->setEchoMode(QLineEdit::Password);
        widget = edit;
        break;
      }
      case ControlKind::kIpAddress:
        widget = new IpAddressEdit(this);
        break;
      case ControlKind::kComboBox: {
        auto* combo = new QComboBox(this);
        combo->setEditable((c.styles & kStyleDropDown) != 0);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMaxVisibleItems(8);
        // The template height includes the open list; the closed box is one edit line.
        height_du = 14;
        widget = combo;
        break;
      }
    }
    widget->setGeometry(base_units_.ToPixelsX(c.x), base_units_.ToPixelsY(c.y),
                        base_units_.ToPixelsX(c.width), base_units_.ToPixelsY(height_du));
    const bool tab_stop = c.kind != ControlKind::kLabel && c.kind != ControlKind::kGroupBox;
    if (c.id != kStaticId) {
      widget->setObjectName(QStringLiteral("ctl_%1").arg(c.id));
      widget->setProperty("controlId", c.id);
      controls_[c.id] = widget;
    } else {
      widget->setObjectName(QStringLiteral("static_%1").arg(static_index++));
      widget->setFocusPolicy(Qt::NoFocus);
    }
    if (c.kind == ControlKind::kGroupBox) widget->lower();  // frames stay behind the controls
    if (tab_stop) {
      if (previous_tab_stop != nullptr) QWidget::setTabOrder(previous_tab_stop, widget);
      previous_tab_stop = widget;
    }
  }
  DescribeControls();
  // Enter and Escape anywhere in the dialog reach the dialog's own keys.
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->focusPolicy() != Qt::NoFocus) child->installEventFilter(this);
  }
}

void NET_CONFIG_DLG::DescribeControls() {
  for (const ControlDescription& d : ControlDescriptions()) {
    QWidget* widget = Control(d.id);
    if (widget == nullptr) continue;
    QString name;
    if (d.name != nullptr) {
      name = Tr(d.name);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      name = button->text();
    }
    const QString tooltip = Tr(d.tooltip);
    if (auto* ip = qobject_cast<IpAddressEdit*>(widget)) {
      ip->Describe(name, tooltip);
    } else {
      widget->setAccessibleName(name);
      widget->setToolTip(tooltip);
    }
    if (d.label == nullptr) continue;
    for (const auto& [text, label] : labels_) {
      if (std::strcmp(text, d.label) == 0) label->setBuddy(widget);
    }
  }
}

QLabel* NET_CONFIG_DLG::LabelOf(int id) const {
  QWidget* widget = Control(id);
  for (const auto& [text, label] : labels_) {
    if (widget != nullptr && label->buddy() == widget) return label;
  }
  return nullptr;
}

QWidget* NET_CONFIG_DLG::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void NET_CONFIG_DLG::setVisible(bool visible) {
  if (visible && !initialised_) {
    initialised_ = true;
    OnInitDialog();
  }
  QDialog::setVisible(visible);
}

bool NET_CONFIG_DLG::OnInitDialog() {
  // List columns, full-row selection, movable headers.
  device_list_->setColumnCount(3);
  QStringList titles;
  for (const char* title : kColumnTitles) titles << Tr(title);
  device_list_->setHeaderLabels(titles);
  device_list_->header()->setSectionsMovable(true);
  device_list_->header()->setStretchLastSection(false);
  device_list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  device_list_->setColumnWidth(net::COLUMN_ALIAS, 200);
  device_list_->setColumnWidth(net::COLUMN_IP, 100);
  device_list_->setColumnWidth(net::COLUMN_MAC, 120);
  // The table and the list are emptied before the receiver thread starts. The dialog runs on
  // without a socket (it lists nothing), but the operator is told why.
  const std::string failure = OpenFailureText(OpenCore(core_), core_.endpoint().config(), TrText);
  if (!failure.empty()) ShowMessage(QString::fromStdString(failure));
  discovery_timer_.start(kDiscoveryPeriodMs, this);
  return true;
}

void NET_CONFIG_DLG::OnCancel() {
  if (closing_) return;
  closing_ = true;
  core_.Close();
  QDialog::reject();
}

void NET_CONFIG_DLG::OnOK() {
  QDialog::accept();
}

void NET_CONFIG_DLG::accept() {
  OnOK();
}

void NET_CONFIG_DLG::reject() {
  OnCancel();
}

void NET_CONFIG_DLG::OnTimer(int timer_id) {
  if (timer_id == net::TIMER_DISCOVERY) {
    // A new round: the devices that did not answer the last one miss it.
    presence_.RoundStarted();
    ShowPresence();
  }
  core_.OnTimer(timer_id);
}

void NET_CONFIG_DLG::OnDeviceHeard(int row) {
  if (presence_.Heard(core_.table().row(row), net::Presence::Clock::now())) ShowPresence();
}

void NET_CONFIG_DLG::ShowPresence() {
  const QBrush grey(device_list_->palette().color(QPalette::Disabled, QPalette::Text));
  const int rows = std::min(device_list_->topLevelItemCount(), core_.table().device_count());
  for (int row = 0; row < rows; ++row) {
    QTreeWidgetItem* item = device_list_->topLevelItem(row);
    const RowState state = RowStateOf(core_.table(), presence_, row);
    const std::string last_seen =
        state.last_seen ? QLocale()
                              .toString(WallTimeOf(*state.last_seen), QStringLiteral("HH:mm:ss"))
                              .toStdString()
                        : std::string();
    const QString tooltip = QString::fromStdString(
        RowTooltip(state, core_.table().row(row).ip_text, last_seen, TrText));
    const QBrush background = state.shared_ip() ? QBrush(kSharedIpTint) : QBrush();
    QBrush text;  // the palette's
    if (state.silent()) {
      text = grey;
    } else if (state.shared_ip()) {
      text = QBrush(Qt::black);  // dark on the light tint, whatever the palette
    }
    for (int column = 0; column < device_list_->columnCount(); ++column) {
      item->setBackground(column, background);
      item->setForeground(column, text);
      item->setToolTip(column, tooltip);
    }
  }
}

void NET_CONFIG_DLG::OnNetReply() {
  core_.OnNetReply(*this);
}

void NET_CONFIG_DLG::OnReplyUnverified(uint64_t wparam, int64_t lparam) {
  core_.OnReplyUnverified(wparam, lparam, *this);
}

void NET_CONFIG_DLG::OnReplyEvent(const net::ReplyEvent& event) {
  if (event.config && event.reply != nullptr) ApplyConfigReply(event.reply);
  SetResult(Tr(ResultText(event.outcome)));
}

void NET_CONFIG_DLG::OnFileProgress(int64_t lparam) {
  SetResultText(ProgressText(transfer::ProgressOf(lparam, page_image_), TrText));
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
  const int count = device_list_->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    if (device_list_->topLevelItem(i)->isSelected()) return i;
  }
  return -1;
}

int NET_CONFIG_DLG::SelectedDevice() const {
  return commands_.SelectedDevice();
}

void NET_CONFIG_DLG::SetResultText(const std::string& utf8_text) {
  SetResult(QString::fromStdString(utf8_text));
}

void NET_CONFIG_DLG::SetResult(const QString& text) {
  result_box_->setText(text);
}

std::string NET_CONFIG_DLG::CommandText(int id) const {
  auto* edit = qobject_cast<QLineEdit*>(Control(id));
  return edit != nullptr ? edit->text().toStdString() : std::string();
}

void NET_CONFIG_DLG::ShowCommandMessage(const char* source) {
  ShowMessage(Tr(source));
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

void NET_CONFIG_DLG::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  this);
  box.exec();
}

bool NET_CONFIG_DLG::event(QEvent* event) {
  if (event->type() == PostedMessageEvent::EventType()) {
    const net::Message& m = static_cast<PostedMessageEvent*>(event)->message;
    switch (m.message) {
      case net::WM_NET_REPLY:
        OnNetReply();
        break;
      case net::WM_FILE_PROGRESS:
        OnFileProgress(m.lparam);
        break;
      case net::WM_REPLY_UNVERIFIED:
        OnReplyUnverified(m.wparam, m.lparam);
        break;
      default:
        break;
    }
    return true;
  }
  return QDialog::event(event);
}

void NET_CONFIG_DLG::timerEvent(QTimerEvent* event) {
  if (event->timerId() == discovery_timer_.timerId()) {
    OnTimer(net::TIMER_DISCOVERY);
    return;
  }
  QDialog::timerEvent(event);
}

void NET_CONFIG_DLG::PressForEnter(QObject* focused) {
  // The platform's dialog rule: Enter presses the push button that has the focus, and the
  // default button from anywhere else.
  auto* button = qobject_cast<QPushButton*>(focused);
  (button != nullptr && button->isEnabled() ? button : refresh_button_)->click();
}

void NET_CONFIG_DLG::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    PressForEnter(focusWidget());
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);  // Escape rejects, which reaches OnCancel
}

bool NET_CONFIG_DLG::eventFilter(QObject* watched, QEvent* event) {
  // Only the primary button's double-click reads a configuration: a right or middle one would
  // overwrite what the operator has typed into the controls.
  if (event->type() == QEvent::MouseButtonDblClick && device_list_ != nullptr &&
      watched == device_list_->viewport()) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) OnReadConfig();
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      PressForEnter(watched);
      return true;
    }
    if (key == Qt::Key_Escape) {
      reject();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace linkprobe::ui
