// The Qt view: template 102 turned into widgets, the toolkit's events routed into the
// controller, and the view's calls carried out on the widgets.
#include "ui/net_config_dlg.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimerEvent>
#include <QTreeWidget>
#include <cstring>

#include "dialog/dialog_texts.h"
#include "ui/accessible_events.h"
#include "ui/ip_address_edit.h"
#include "ui/language.h"

namespace linkprobe::ui {

namespace {

// The tint of a row whose IP address another listed device answers with as well.
const QColor kSharedIpTint(255, 214, 153);

// The dialog font's base units, as the platform derives them for dialog templates: the
// average width of the 52 Latin letters, rounded, and the character height.
BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return BaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QString FromUtf8(const std::string& text) {
  return QString::fromStdString(text);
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

NET_CONFIG_DLG::NET_CONFIG_DLG(net::EndpointConfig config, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      controller_(*this, sink_, std::move(config)) {
  BuildTemplate(Template102());
}

// The controller (declared last) goes first: its receiver thread ends before the widgets and
// the event target do.
NET_CONFIG_DLG::~NET_CONFIG_DLG() = default;

void NET_CONFIG_DLG::BuildTemplate(const DialogTemplate& tmpl) {
  setWindowTitle(QString::fromUtf8(tmpl.caption));  // the program's name in every language
  QFont font(QString::fromUtf8(tmpl.font_family));
  font.setPointSize(tmpl.font_points);
  setFont(font);
  base_units_ = BaseUnitsOf(font);
  setFixedSize(base_units_.ToPixelsX(tmpl.width), base_units_.ToPixelsY(tmpl.height));

  std::vector<QWidget*> tab_stops;  // in template order
  std::vector<QGroupBox*> groups;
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
        device_list_ = list;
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
      case ControlKind::kGroupBox: {
        auto* group = new QGroupBox(text, this);
        groups.push_back(group);
        widget = group;
        break;
      }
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
    if (tab_stop) tab_stops.push_back(widget);
  }
  PlaceInGroups(groups);
  // Reparenting moves a widget's place in the focus chain: the tab order is set afterwards.
  for (std::size_t i = 1; i < tab_stops.size(); ++i) {
    QWidget::setTabOrder(tab_stops[i - 1], tab_stops[i]);
  }
  DescribeControls();
  // Enter and Escape anywhere in the dialog reach the dialog's own keys.
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->focusPolicy() != Qt::NoFocus) child->installEventFilter(this);
  }
}

void NET_CONFIG_DLG::PlaceInGroups(const std::vector<QGroupBox*>& groups) {
  // The template draws group boxes as frames behind controls that are the dialog's children.
  // Each control that lies inside a frame becomes a child of the smallest such group box, at
  // the same place on screen, so that assistive technology finds the controls in their group.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (qobject_cast<QGroupBox*>(child) != nullptr) continue;
    QGroupBox* home = nullptr;
    for (QGroupBox* group : groups) {
      if (!group->geometry().contains(child->geometry())) continue;
      if (home == nullptr || home->geometry().contains(group->geometry())) home = group;
    }
    if (home == nullptr) continue;
    const QRect on_dialog = child->geometry();
    child->setParent(home);
    child->setGeometry(on_dialog.translated(-home->pos()));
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
    // An editable combo box hands the focus to its edit field: without a name of its own,
    // assistive technology would read the work mode it holds instead of the box's name.
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo != nullptr && combo->lineEdit()) {
      combo->lineEdit()->setAccessibleName(name);
      combo->lineEdit()->setToolTip(tooltip);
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
    controller_.OnInitDialog();
  }
  QDialog::setVisible(visible);
}

void NET_CONFIG_DLG::accept() {
  controller_.OnOK();
}

void NET_CONFIG_DLG::reject() {
  controller_.OnCancel();
}

std::string NET_CONFIG_DLG::ControlText(int id) const {
  QWidget* widget = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
  return {};
}

void NET_CONFIG_DLG::SetControlText(int id, const std::string& utf8_text) {
  QWidget* widget = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(FromUtf8(utf8_text));
  if (auto* combo = qobject_cast<QComboBox*>(widget)) combo->setEditText(FromUtf8(utf8_text));
}

Octets NET_CONFIG_DLG::Address(int id) const {
  auto* ip = qobject_cast<IpAddressEdit*>(Control(id));
  return ip != nullptr ? ip->Address() : Octets{};
}

void NET_CONFIG_DLG::SetAddress(int id, const Octets& octets) {
  if (auto* ip = qobject_cast<IpAddressEdit*>(Control(id))) ip->SetAddress(octets);
}

void NET_CONFIG_DLG::SetComboItems(int id, const std::vector<std::string>& utf8_items) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  if (combo == nullptr) return;
  combo->clear();
  for (const std::string& item : utf8_items) combo->addItem(FromUtf8(item));
}

int NET_CONFIG_DLG::ComboSelection(int id) const {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  if (combo == nullptr) return -1;
  const int index = combo->currentIndex();
  // Text typed over the selection leaves no item selected, as with a drop-down edit field.
  return index >= 0 && combo->currentText() == combo->itemText(index) ? index : -1;
}

void NET_CONFIG_DLG::SetComboSelection(int id, int index) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  if (combo == nullptr) return;
  combo->setCurrentIndex(index);
  if (index < 0) combo->setEditText(QString());
}

void NET_CONFIG_DLG::ShowControl(int id, bool shown) {
  if (QWidget* widget = Control(id)) widget->setHidden(!shown);
}

void NET_CONFIG_DLG::FocusControl(int id) {
  QWidget* widget = Control(id);
  if (widget == nullptr) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

void NET_CONFIG_DLG::SetTitle(const std::string& utf8_text) {
  setWindowTitle(FromUtf8(utf8_text));
}

void NET_CONFIG_DLG::AnnounceChange(int id) {
  auto* edit = qobject_cast<QLineEdit*>(Control(id));
  if (edit == nullptr || edit->text().isEmpty()) return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  // A polite announcement: read after what is being read, the focus stays where it is.
  QAccessibleAnnouncementEvent event(edit, edit->text());
#else
  // Before Qt 6.8 there is no announcement: an alert from the box is the nearest event, and
  // the platform bridges that forward alerts have screen readers read the box.
  QAccessibleEvent event(edit, QAccessible::Alert);
#endif
  RaiseAccessibleEvent(&event);
}

void NET_CONFIG_DLG::SetListColumns(const std::vector<ListColumn>& columns) {
  // Full-row selection, movable headers.
  device_list_->setColumnCount(static_cast<int>(columns.size()));
  QStringList titles;
  for (const ListColumn& column : columns) titles << FromUtf8(column.title);
  device_list_->setHeaderLabels(titles);
  device_list_->header()->setSectionsMovable(true);
  device_list_->header()->setStretchLastSection(false);
  device_list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    device_list_->setColumnWidth(static_cast<int>(i), columns[i].width);
  }
}

void NET_CONFIG_DLG::InsertRow(int row) {
  device_list_->insertTopLevelItem(row, new QTreeWidgetItem());
}

void NET_CONFIG_DLG::SetRowText(int row, int column, const std::string& utf8_text) {
  if (QTreeWidgetItem* item = device_list_->topLevelItem(row)) {
    item->setText(column, FromUtf8(utf8_text));
  }
}

void NET_CONFIG_DLG::ClearRows() {
  device_list_->clear();
}

void NET_CONFIG_DLG::SetRowState(int row, const RowLook& look, const std::string& tooltip) {
  QTreeWidgetItem* item = device_list_->topLevelItem(row);
  if (item == nullptr) return;
  const QBrush background = look.tinted ? QBrush(kSharedIpTint) : QBrush();
  QBrush text;  // the palette's
  if (look.grey) {
    text = QBrush(device_list_->palette().color(QPalette::Disabled, QPalette::Text));
  } else if (look.tinted) {
    text = QBrush(Qt::black);  // dark on the light tint, whatever the palette
  }
  const QString tip = FromUtf8(tooltip);
  for (int column = 0; column < device_list_->columnCount(); ++column) {
    item->setBackground(column, background);
    item->setForeground(column, text);
    item->setToolTip(column, tip);
  }
}

int NET_CONFIG_DLG::FirstSelectedRow() const {
  const int count = device_list_->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    if (device_list_->topLevelItem(i)->isSelected()) return i;
  }
  return -1;
}

void NET_CONFIG_DLG::ShowMessageBox(const std::string& utf8_text) {
  ShowMessage(FromUtf8(utf8_text));
}

bool NET_CONFIG_DLG::AskYesNo(const std::string& utf8_text, bool default_yes) {
  return Ask(FromUtf8(utf8_text), default_yes);
}

void NET_CONFIG_DLG::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  this);
  box.exec();
}

bool NET_CONFIG_DLG::Ask(const QString& text, bool default_yes) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(default_yes ? QMessageBox::Yes : QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void NET_CONFIG_DLG::StartTimer(int id, int period_ms) {
  timers_[id].start(period_ms, this);
}

void NET_CONFIG_DLG::StopTimer(int id) {
  if (const auto it = timers_.find(id); it != timers_.end()) it->second.stop();
}

void NET_CONFIG_DLG::EndDialog(int result) {
  if (result == dialog::kResultOk) {
    QDialog::accept();
  } else {
    QDialog::reject();
  }
}

std::string NET_CONFIG_DLG::Text(const char* source) const {
  return Tr(source).toStdString();
}

bool NET_CONFIG_DLG::event(QEvent* event) {
  if (event->type() == PostedMessageEvent::EventType()) {
    controller_.OnPostedMessage(static_cast<PostedMessageEvent*>(event)->message);
    return true;
  }
  return QDialog::event(event);
}

void NET_CONFIG_DLG::timerEvent(QTimerEvent* event) {
  for (const auto& [id, timer] : timers_) {
    if (timer.isActive() && event->timerId() == timer.timerId()) {
      controller_.OnTimer(id);
      return;
    }
  }
  QDialog::timerEvent(event);
}

void NET_CONFIG_DLG::PressForEnter(QObject* focused) {
  // The platform's dialog rule: Enter presses the push button that has the focus, and the
  // default button from anywhere else; on the device list it reads the selected device.
  if (focused == device_list_ || (device_list_ != nullptr && focused == device_list_->viewport())) {
    controller_.OnListEnter();
    return;
  }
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
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) controller_.OnReadConfig();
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
