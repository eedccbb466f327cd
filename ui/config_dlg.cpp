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
  using Command = void (dialog::ConfigDlg::*)();
  const std::pair<int, Command> routes[] = {
      {IDC_REFRESH, &dialog::ConfigDlg::OnRefresh},
      {IDC_EXIT, &dialog::ConfigDlg::OnCancel},
      {IDC_WRITE_CONFIG, &dialog::ConfigDlg::OnWriteConfig},
      {IDC_WRITE_URI, &dialog::ConfigDlg::OnWriteUri},
      {IDC_WRITE_FILE, &dialog::ConfigDlg::OnWriteFile},
      {IDC_SET_PASSWORD, &dialog::ConfigDlg::OnSetPassword},
      {IDC_ERASE_FIRMWARE, &dialog::ConfigDlg::OnEraseFirmware},
      {IDC_RESTART, &dialog::ConfigDlg::OnRestartDevice}};
  for (const auto& [id, command] : routes) {
    connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this,
            [this, command = command] { (controller().*command)(); });
  }
  // The list's double-click and Enter (OnReadConfig) arrive through the view's event filter.
}

}  // namespace linkprobe::ui
