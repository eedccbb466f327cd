// Four octet fields behaving like one address box for the keyboard: a dot or a third digit
// moves on to the next octet, Backspace or Left at an octet's start moves back to the end of
// the previous one, Right at an octet's end on to the next.
#include "ui/ip_address_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace linkprobe::ui {

namespace {

// An octet field takes digits only and never holds more than 255: a larger value is replaced
// by 255 as it is typed, as the platform's own address box does. An empty field is allowed
// (it reads as 0).
class OctetValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& /*pos*/) const override {
    int value = 0;
    for (const QChar c : input) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
      value = value * 10 + (c.unicode() - '0');
      if (value > 255) value = 256;  // the field holds at most 3 digits; keep it small anyway
    }
    if (value > 255) input = QStringLiteral("255");
    return Acceptable;
  }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(0);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setBackgroundRole(QPalette::Base);
      layout->addWidget(dot);
    }
    auto* field = new QLineEdit(this);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setValidator(new OctetValidator(field));
    // The box is one tab stop, entered at its first field: Tab and Shift+Tab traversal looks at
    // the focus proxy's policy, so the first field must accept tab focus. The other fields
    // take the focus by click or by the keys below, so Tab leaves the box from any field.
    field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    field->installEventFilter(this);
    fields_[i] = field;
    layout->addWidget(field, 1);
    connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      if (text.size() == 3 && i + 1 < fields_.size()) {
        fields_[i + 1]->setFocus();
        fields_[i + 1]->selectAll();
      }
    });
  }
  setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(fields_[0]);
}

Octets IpAddressEdit::Address() const {
  Octets octets{};
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const int value = fields_[i]->text().toInt();  // blank gives 0
    octets[i] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
  }
  return octets;
}

void IpAddressEdit::SetAddress(const Octets& octets) {
  for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i]->setText(QString::number(octets[i]));
}

QString IpAddressEdit::text() const {
  QStringList parts;
  for (const QLineEdit* f : fields_) parts << f->text();
  return parts.join(QLatin1Char('.'));
}

void IpAddressEdit::Describe(const QString& name, const QString& tooltip) {
  setAccessibleName(name);
  setToolTip(tooltip);  // the fields have none, so their tooltip events reach the box
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    fields_[i]->setAccessibleName(name);
    fields_[i]->setAccessibleDescription(QStringLiteral("%1/%2").arg(i + 1).arg(fields_.size()));
  }
}

bool IpAddressEdit::focusNextPrevChild(bool next) {
  // Backwards from a later field the traversal would stop at the first field, the box's tab
  // stop. Starting it there makes Shift+Tab leave the box from any field, as Tab does.
  QWidget* focused = focusWidget();
  if (!next && focused != nullptr && focused != fields_[0] && isAncestorOf(focused)) {
    fields_[0]->setFocus(Qt::OtherFocusReason);
  }
  return QFrame::focusNextPrevChild(next);
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (watched != fields_[i]) continue;
      QLineEdit* field = fields_[i];
      // A dot ends the octet and moves on, the next octet selected for typing over. In an
      // empty or a selected field it is swallowed: after a third digit has moved on by
      // itself, the dot typed next belongs to the octet just finished.
      if (key == Qt::Key_Period) {
        if (i + 1 < fields_.size() && !field->text().isEmpty() && !field->hasSelectedText()) {
          fields_[i + 1]->setFocus();
          fields_[i + 1]->selectAll();
        }
        return true;
      }
      // Right at an octet's end moves to the start of the next one.
      if (key == Qt::Key_Right && i + 1 < fields_.size() &&
          field->cursorPosition() == field->text().size() && !field->hasSelectedText()) {
        fields_[i + 1]->setFocus();
        fields_[i + 1]->setCursorPosition(0);
        return true;
      }
      // Backspace or Left at an octet's start moves back to the end of the previous one.
      if ((key == Qt::Key_Backspace || key == Qt::Key_Left) && i > 0 &&
          field->cursorPosition() == 0 && !field->hasSelectedText()) {
        fields_[i - 1]->setFocus();
        fields_[i - 1]->deselect();
        fields_[i - 1]->setCursorPosition(fields_[i - 1]->text().size());
        return true;
      }
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace linkprobe::ui
