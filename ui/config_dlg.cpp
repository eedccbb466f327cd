// The Qt dialog's window icon and its buttons' routes into the controller.
#include "ui/config_dlg.h"

#include <QPushButton>

namespace linkprobe::ui {

ConfigDlg::ConfigDlg(net::EndpointConfig config, QWidget* parent)
    : NET_CONFIG_DLG(std::move(config), parent) {
  setWindowIcon(ApplicationIcon());
  BindMessageMap();
}

ConfigDlg::~ConfigDlg() = default;

QIcon ConfigDlg::ApplicationIcon() {
  // Rendered from packaging/linkprobe.svg at build time (cmake/AppIcon.cmake).
  QIcon icon;
  for (int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/linkprobe-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void ConfigDlg::BindMessageMap() {
  for (const ControlTemplate& c : Template102().controls) {
    const dialog::ButtonCommand command = dialog::CommandOfButton(c.id);
    if (c.kind != ControlKind::kPushButton || command == nullptr) continue;
    connect(qobject_cast<QPushButton*>(Control(c.id)), &QPushButton::clicked, this,
            [this, command] { (controller().*command)(); });
  }
  // The list's double-click and Enter (OnReadConfig) arrive through the view's event filter.
}

}  // namespace linkprobe::ui
