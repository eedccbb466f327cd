// An IPv4 address box: four octet fields (0..255) between dots, one tab stop for the whole.
// A blank field reads as 0; a value typed above 255 becomes 255.
#pragma once

#include <QFrame>
#include <array>

#include "dialog/config_mapping.h"
#include "ui/dialog_room.h"

class QLineEdit;

namespace linkprobe::ui {

class IpAddressEdit final : public QFrame {
  Q_OBJECT
 public:
  explicit IpAddressEdit(QWidget* parent = nullptr);

  Octets Address() const;  // first octet first; blank fields give 0
  void SetAddress(const Octets& octets);
  QLineEdit* field(int index) const { return fields_[static_cast<std::size_t>(index)]; }
  QString text() const;  // "a.b.c.d" as shown, blanks left blank
  // The box's accessible name and tooltip; each octet field is named after the box, with its
  // place ("1/4" to "4/4") as its description, since the fields are what holds the focus.
  void Describe(const QString& name, const QString& tooltip);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace linkprobe::ui
