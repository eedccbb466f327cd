// The configuration controls, their defaults, the message map, the URI write and the web page
// file, on Windows.
#include "win32/config_dlg.h"

#include <cstring>
#include <iterator>

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "protocol/codepage.h"
#include "protocol/default_config.h"
#include "protocol/requests.h"
#include "transfer/page_image.h"
#include "transfer/upload.h"
#include "win32/view_language.h"
#include "win32/wide_text.h"

namespace linkprobe::win32 {

namespace {

// The four work modes, in item order (the item index is the record's value).
constexpr const char* kWorkModeNames[] = {"TCP 服务端", "TCP 客户端", "HTTP 服务端", "HTTP 客户端"};
static_assert(std::size(kWorkModeNames) == WORK_MODE_COUNT);

constexpr const char* kDefaultUri = "/api/ReadIdCard";
constexpr const char* kDefaultPageFile = "index.html";

}  // namespace

ConfigDlg::ConfigDlg(HINSTANCE instance, net::EndpointConfig config)
    : NET_CONFIG_DLG(std::move(config)),
      app_icon_(::LoadIconW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON))) {}

ConfigDlg::~ConfigDlg() = default;

INT_PTR ConfigDlg::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_PAINT:
      if (!::IsIconic(window())) return FALSE;  // the dialog's ordinary painting
      OnPaint();
      return TRUE;
    case WM_QUERYDRAGICON:
      ::SetWindowLongPtrW(window(), DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(OnQueryDragIcon()));
      return TRUE;
    case WM_TIMER:
      OnTimer(wparam);
      return TRUE;
    case net::WM_NET_REPLY:
      OnNetReply();
      return TRUE;
    case net::WM_FILE_PROGRESS:
      OnFileProgress(lparam);
      return TRUE;
    case net::WM_REPLY_UNVERIFIED:
      OnReplyUnverified(wparam, lparam);
      return TRUE;
    case WM_NOTIFY: {
      // The list view sends NM_DBLCLK for the left button only (the right one is NM_RDBLCLK),
      // so a right double-click never overwrites what the operator has typed.
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->idFrom != dialog::IDC_DEVICE_LIST) return FALSE;
      switch (header->code) {
        case NM_DBLCLK:
          OnReadConfig();
          return TRUE;
        case NM_CUSTOMDRAW:
          // A dialog procedure hands its notify result over in DWLP_MSGRESULT.
          ::SetWindowLongPtrW(window(), DWLP_MSGRESULT,
                              OnListCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lparam)));
          return TRUE;
        case LVN_GETINFOTIPW:
          OnListInfoTip(reinterpret_cast<NMLVGETINFOTIPW*>(lparam));
          return TRUE;
        default:
          return FALSE;
      }
    }
    case WM_COMMAND: {
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      // Id 1 is the default button: Enter refreshes the list and never closes the dialog.
      // Id 2 is also what Escape and a close request send.
      switch (LOWORD(wparam)) {
        case dialog::IDC_REFRESH:
          OnRefresh();
          return TRUE;
        case dialog::IDC_EXIT:
          OnCancel();
          return TRUE;
        case dialog::IDC_WRITE_CONFIG:
          OnWriteConfig();
          return TRUE;
        case dialog::IDC_WRITE_URI:
          OnWriteUri();
          return TRUE;
        case dialog::IDC_WRITE_FILE:
          OnWriteFile();
          return TRUE;
        case dialog::IDC_SET_PASSWORD:
          OnSetPassword();
          return TRUE;
        case dialog::IDC_ERASE_FIRMWARE:
          OnEraseFirmware();
          return TRUE;
        case dialog::IDC_RESTART:
          OnRestartDevice();
          return TRUE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

BOOL ConfigDlg::OnInitDialog() {
  NET_CONFIG_DLG::OnInitDialog();
  ::ShowWindow(Control(dialog::IDC_ERASE_FIRMWARE), SW_HIDE);
  ::SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon_));
  ::SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app_icon_));
  SetControlText(dialog::IDC_FILE_PATH, kDefaultPageFile);
  const HWND work_mode = Control(dialog::IDC_WORK_MODE);
  for (const char* name : kWorkModeNames) {
    ::SendMessageW(work_mode, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(Wide(ViewText(name)).c_str()));
  }
  ::SendMessageW(work_mode, CB_SETCURSEL, DEFAULT_WORK_MODE, 0);
  SetAddress(dialog::IDC_DEVICE_IP, DEFAULT_DEVICE_IP);
  SetControlText(dialog::IDC_SERVICE_PORT, std::to_string(DEFAULT_SERVICE_PORT));
  SetAddress(dialog::IDC_SUBNET_MASK, DEFAULT_SUBNET_MASK);
  SetAddress(dialog::IDC_GATEWAY, DEFAULT_GATEWAY);
  SetAddress(dialog::IDC_TARGET_IP, DEFAULT_TARGET_IP);
  SetControlText(dialog::IDC_TARGET_PORT, std::to_string(DEFAULT_TARGET_PORT));
  SetControlText(dialog::IDC_ALIAS, std::string(DEFAULT_ALIAS));
  SetControlText(dialog::IDC_URI, kDefaultUri);
  LoadPageFile();
  return TRUE;
}

void ConfigDlg::OnOK() {}

void ConfigDlg::OnCancel() {
  NET_CONFIG_DLG::OnCancel();
}

void ConfigDlg::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(window(), &paint);
  ::SendMessageW(window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  ::GetClientRect(window(), &client);
  const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
  ::DrawIcon(dc, x, y, app_icon_);
  ::EndPaint(window(), &paint);
}

HCURSOR ConfigDlg::OnQueryDragIcon() {
  return static_cast<HCURSOR>(app_icon_);
}

void ConfigDlg::OnWriteUri() {
  const int row = BeginDeviceCommand(dialog::kCommandBusyText);
  if (row < 0) return;
  // Over-long text is cut to what the page holds, and a character the device code page
  // lacks goes out as '?'.
  BuiltRequest request = WriteUriRequest(ControlText(dialog::IDC_URI), TextRule::kCut);
  core().SendToDevice(row, request.packet.data());
}

void ConfigDlg::OnEraseFirmware() {}

std::string ConfigDlg::PageFilePath() const {
  return ControlText(dialog::IDC_FILE_PATH);
}

void ConfigDlg::LoadPageFile() {
  file_ = transfer::PageFile{};
  file_ = transfer::LoadPageFile(PageFilePath(), transfer::MissingPage::kUseDefaultPage);
}

dialog::Octets ConfigDlg::Address(int id) const {
  DWORD packed = 0;
  ::SendMessageW(Control(id), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&packed));
  return {static_cast<uint8_t>(FIRST_IPADDRESS(packed)),
          static_cast<uint8_t>(SECOND_IPADDRESS(packed)),
          static_cast<uint8_t>(THIRD_IPADDRESS(packed)),
          static_cast<uint8_t>(FOURTH_IPADDRESS(packed))};
}

void ConfigDlg::SetAddress(int id, const dialog::Octets& o) {
  ::SendMessageW(Control(id), IPM_SETADDRESS, 0, MAKEIPADDRESS(o[0], o[1], o[2], o[3]));
}

dialog::ConfigFields ConfigDlg::ReadConfigControls() const {
  dialog::ConfigFields fields;
  fields.device_ip = Address(dialog::IDC_DEVICE_IP);
  fields.service_port = ControlText(dialog::IDC_SERVICE_PORT);
  fields.target_ip = Address(dialog::IDC_TARGET_IP);
  fields.target_port = ControlText(dialog::IDC_TARGET_PORT);
  fields.gateway = Address(dialog::IDC_GATEWAY);
  fields.subnet_mask = Address(dialog::IDC_SUBNET_MASK);
  const HWND work_mode = Control(dialog::IDC_WORK_MODE);
  int mode = static_cast<int>(::SendMessageW(work_mode, CB_GETCURSEL, 0, 0));
  // Text typed over the selection leaves no item selected.
  if (mode >= 0 && mode < static_cast<int>(std::size(kWorkModeNames)) &&
      ControlText(dialog::IDC_WORK_MODE) != ViewText(kWorkModeNames[mode])) {
    mode = -1;
  }
  fields.work_mode = mode < 0 ? -1 : mode;
  fields.alias = ToDeviceBytes(ControlText(dialog::IDC_ALIAS));
  return fields;
}

int32_t ConfigDlg::CollectConfig(DeviceConfig& record) {
  const dialog::ConfigFields fields = ReadConfigControls();
  // The record holds 16 bits per port: a value outside 0..65535 would reach the device as
  // some other port. Refuse it, name the box and leave the record untouched.
  const struct {
    const std::string& text;
    int box;
    const char* message;
  } ports[] = {{fields.service_port, dialog::IDC_SERVICE_PORT, dialog::kServicePortRangeText},
               {fields.target_port, dialog::IDC_TARGET_PORT, dialog::kTargetPortRangeText}};
  for (const auto& port : ports) {
    if (dialog::PortTextInRange(port.text)) continue;
    ShowMessage(port.message);
    ::SendMessageW(window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(port.box)), TRUE);
    ::SendMessageW(Control(port.box), EM_SETSEL, 0, -1);
    return -1;
  }
  record = dialog::CollectConfigRecord(fields);
  return 0;
}

void ConfigDlg::ApplyConfigReply(const uint8_t* reply) {
  const int row = SelectedDevice();
  if (row < 0) return;
  if (PacketMac(reply) != core().table().row(row).device_mac) return;
  DeviceConfig record{};
  std::memcpy(&record, PacketPayload(reply), sizeof record);
  const dialog::ConfigFields fields = dialog::ConfigFieldsFromRecord(record);
  SetAddress(dialog::IDC_DEVICE_IP, fields.device_ip);
  SetControlText(dialog::IDC_SERVICE_PORT, fields.service_port);
  SetAddress(dialog::IDC_TARGET_IP, fields.target_ip);
  SetControlText(dialog::IDC_TARGET_PORT, fields.target_port);
  SetAddress(dialog::IDC_GATEWAY, fields.gateway);
  SetAddress(dialog::IDC_SUBNET_MASK, fields.subnet_mask);
  // -1 leaves the box with no selection and an empty text.
  ::SendMessageW(Control(dialog::IDC_WORK_MODE), CB_SETCURSEL,
                 static_cast<WPARAM>(fields.work_mode), 0);
  SetControlText(dialog::IDC_ALIAS, FromDeviceBytes(fields.alias));
}

int32_t ConfigDlg::PrepareFileImage(uint32_t* position) {
  // The preparation loads the file anew (the operator may have edited it) and places it at
  // FILE_START_OFFSET, where OnWriteFile starts.
  transfer::PreparedUpload prepared = transfer::PrepareUpload(
      page_image(), transfer::PageSource::FileOrDefaultPage(PageFilePath()));
  file_ = std::move(prepared.file);
  switch (prepared.status) {
    case transfer::PrepareStatus::kPlaced:
      *position = prepared.end;
      return 0;
    case transfer::PrepareStatus::kNotLoaded:
      ShowMessage(dialog::kReadFileFailedText);
      return -1;
    case transfer::PrepareStatus::kTooLarge:
      ShowMessage(dialog::kFileTooLargeText);
      return -1;
  }
  return -1;
}

}  // namespace linkprobe::win32
