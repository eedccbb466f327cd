// ConfigDlg for Windows: the Win32 configuration dialog as the program shows it: the view with
// its application icon (window icons, and the icon drawn while minimised).
#pragma once

#include "win32/net_config_dlg.h"

namespace linkprobe::win32 {

inline constexpr int IDI_APPLICATION_ICON = 128;

class ConfigDlg : public NET_CONFIG_DLG {
 public:
  ConfigDlg(HINSTANCE instance, net::EndpointConfig config);
  ~ConfigDlg() override;

  void OnPaint();
  HCURSOR OnQueryDragIcon();

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  HICON app_icon_ = nullptr;
};

}  // namespace linkprobe::win32
