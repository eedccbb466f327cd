// The configuration controls' defaults, the reply into them and back, the port checks, the URI
// write and the web page file.
#include "dialog/config_dlg.h"

#include <cstring>
#include <vector>

#include "dialog/alias_check.h"
#include "dialog/controller_texts.h"
#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "protocol/codepage.h"
#include "protocol/default_config.h"
#include "protocol/requests.h"
#include "transfer/page_image.h"
#include "transfer/upload.h"

namespace linkprobe::dialog {

ButtonCommand CommandOfButton(int id) {
  switch (id) {
    case IDC_REFRESH:
      return &ConfigDlg::OnRefresh;
    case IDC_EXIT:
      return &ConfigDlg::OnCancel;
    case IDC_WRITE_CONFIG:
      return &ConfigDlg::OnWriteConfig;
    case IDC_WRITE_URI:
      return &ConfigDlg::OnWriteUri;
    case IDC_WRITE_FILE:
      return &ConfigDlg::OnWriteFile;
    case IDC_SET_PASSWORD:
      return &ConfigDlg::OnSetPassword;
    case IDC_ERASE_FIRMWARE:
      return &ConfigDlg::OnEraseFirmware;
    case IDC_RESTART:
      return &ConfigDlg::OnRestartDevice;
    default:
      return nullptr;
  }
}

bool ConfigDlg::OnInitDialog() {
  NET_CONFIG_DLG::OnInitDialog();
  view().ShowControl(IDC_ERASE_FIRMWARE, false);
  view().SetControlText(IDC_FILE_PATH, kDefaultPageFile);
  std::vector<std::string> modes;
  for (const char* name : kWorkModeNames) modes.push_back(view().Text(name));
  view().SetComboItems(IDC_WORK_MODE, modes);
  view().SetComboSelection(IDC_WORK_MODE, DEFAULT_WORK_MODE);
  view().SetAddress(IDC_DEVICE_IP, DEFAULT_DEVICE_IP);
  view().SetControlText(IDC_SERVICE_PORT, std::to_string(DEFAULT_SERVICE_PORT));
  view().SetAddress(IDC_SUBNET_MASK, DEFAULT_SUBNET_MASK);
  view().SetAddress(IDC_GATEWAY, DEFAULT_GATEWAY);
  view().SetAddress(IDC_TARGET_IP, DEFAULT_TARGET_IP);
  view().SetControlText(IDC_TARGET_PORT, std::to_string(DEFAULT_TARGET_PORT));
  view().SetControlText(IDC_ALIAS, std::string(DEFAULT_ALIAS));
  view().SetControlText(IDC_URI, kDefaultUri);
  LoadPageFile();
  return true;
}

// Enter never closes the dialog: the default button is 刷新.
void ConfigDlg::OnOK() {}

void ConfigDlg::OnCancel() {
  NET_CONFIG_DLG::OnCancel();
}

void ConfigDlg::OnWriteUri() {
  const int row = BeginDeviceCommand(kCommandBusyText);
  if (row < 0) return;
  // Over-long text is cut to what the page holds, and a character the device code page
  // lacks goes out as '?', as the dialog always did.
  BuiltRequest request = WriteUriRequest(view().ControlText(IDC_URI), TextRule::kCut);
  SendAndAwait(row, request.packet.data());
}

// The firmware erase is not offered: its button stays hidden.
void ConfigDlg::OnEraseFirmware() {}

std::string ConfigDlg::PageFilePath() const {
  return view().ControlText(IDC_FILE_PATH);
}

void ConfigDlg::LoadPageFile() {
  file_ = transfer::PageFile{};
  file_ = transfer::LoadPageFile(PageFilePath(), transfer::MissingPage::kUseDefaultPage);
}

ConfigFields ConfigDlg::ReadConfigControls() const {
  ConfigFields fields;
  fields.device_ip = view().Address(IDC_DEVICE_IP);
  fields.service_port = view().ControlText(IDC_SERVICE_PORT);
  fields.target_ip = view().Address(IDC_TARGET_IP);
  fields.target_port = view().ControlText(IDC_TARGET_PORT);
  fields.gateway = view().Address(IDC_GATEWAY);
  fields.subnet_mask = view().Address(IDC_SUBNET_MASK);
  fields.work_mode = view().ComboSelection(IDC_WORK_MODE);
  fields.alias = ToDeviceBytes(view().ControlText(IDC_ALIAS));
  return fields;
}

int32_t ConfigDlg::CollectConfig(DeviceConfig& record) {
  ConfigFields fields = ReadConfigControls();
  // The record holds 16 bits per port: a value outside 0..65535 would reach the device as
  // some other port. Refuse it, name the box and leave the record untouched.
  const struct {
    const std::string& text;
    int box;
    const char* message;
  } ports[] = {{fields.service_port, IDC_SERVICE_PORT, kServicePortRangeText},
               {fields.target_port, IDC_TARGET_PORT, kTargetPortRangeText}};
  for (const auto& port : ports) {
    if (PortTextInRange(port.text)) continue;
    ShowMessage(port.message);
    view().FocusControl(port.box);
    return -1;
  }
  // An alias the device cannot hold whole is refused, not cut or sent with '?' in it.
  if (const char* refusal = AliasRefusal(view().ControlText(IDC_ALIAS), &fields.alias)) {
    ShowMessage(refusal);
    view().FocusControl(IDC_ALIAS);
    return -1;
  }
  record = CollectConfigRecord(fields);
  return 0;
}

void ConfigDlg::ApplyConfigReply(const uint8_t* reply) {
  const int row = SelectedDevice();
  if (row < 0) return;
  if (PacketMac(reply) != core().table().row(row).device_mac) return;
  DeviceConfig record{};
  std::memcpy(&record, PacketPayload(reply), sizeof record);
  const ConfigFields fields = ConfigFieldsFromRecord(record);
  view().SetAddress(IDC_DEVICE_IP, fields.device_ip);
  view().SetControlText(IDC_SERVICE_PORT, fields.service_port);
  view().SetAddress(IDC_TARGET_IP, fields.target_ip);
  view().SetControlText(IDC_TARGET_PORT, fields.target_port);
  view().SetAddress(IDC_GATEWAY, fields.gateway);
  view().SetAddress(IDC_SUBNET_MASK, fields.subnet_mask);
  view().SetComboSelection(IDC_WORK_MODE, fields.work_mode);  // -1: no selection, empty text
  view().SetControlText(IDC_ALIAS, FromDeviceBytes(fields.alias));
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
      ShowMessage(kReadFileFailedText);
      return -1;
    case transfer::PrepareStatus::kTooLarge:
      // A file too large to ever fit is not read at all; it is reported as too large, not
      // as unreadable.
      ShowMessage(kFileTooLargeText);
      return -1;
  }
  return -1;
}

}  // namespace linkprobe::dialog
