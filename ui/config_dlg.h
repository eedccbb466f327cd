// ConfigDlg: the Qt configuration dialog as the program shows it: the view with its window
// icon and its buttons wired to the controller's commands.
#pragma once

#include <QIcon>

#include "dialog/controller_texts.h"
#include "ui/dialog_room.h"
#include "ui/net_config_dlg.h"

namespace linkprobe::ui {

class ConfigDlg : public NET_CONFIG_DLG {
  Q_OBJECT
 public:
  explicit ConfigDlg(net::EndpointConfig config, QWidget* parent = nullptr);
  ~ConfigDlg() override;

  // The application icon, drawn at the sizes the window manager asks for.
  static QIcon ApplicationIcon();

 private:
  void BindMessageMap();
};

}  // namespace linkprobe::ui
