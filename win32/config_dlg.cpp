// The Win32 dialog's application icon.
#include "win32/config_dlg.h"

namespace linkprobe::win32 {

// LoadIconW hands out a shared icon, so nothing here destroys it.
ConfigDlg::ConfigDlg(HINSTANCE instance, net::EndpointConfig config)
    : NET_CONFIG_DLG(std::move(config)),
      app_icon_(::LoadIconW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON))) {}

ConfigDlg::~ConfigDlg() = default;

// Handles the icon messages first and leaves the rest to the base class. WM_INITDIALOG sets the
// icons and then breaks instead of returning, because the base must still set up the controls and
// give the focus answer.
INT_PTR ConfigDlg::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      ::SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon_));
      ::SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app_icon_));
      break;
    case WM_PAINT:
      if (!::IsIconic(window())) return FALSE;  // the dialog's ordinary painting
      OnPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      ::SetWindowLongPtrW(window(), DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(OnQueryDragIcon()));
      return TRUE;
    default:
      break;
  }
  return NET_CONFIG_DLG::OnMessage(message, wparam, lparam);
}

void ConfigDlg::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(window(), &paint);
  ::SendMessageW(window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  ::GetClientRect(window(), &client);
  // Half of the space left over, with the + 1 rounding an odd remainder up: a client width of 37
  // and an icon width of 32 give (5 + 1) / 2 = 3.
  const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
  ::DrawIcon(dc, x, y, app_icon_);
  ::EndPaint(window(), &paint);
}

HCURSOR ConfigDlg::OnQueryDragIcon() {
  return static_cast<HCURSOR>(app_icon_);
}

}  // namespace linkprobe::win32
