// The device commands' steps and refusals.
#include "dialog/device_commands.h"

#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "protocol/codepage.h"
#include "protocol/key_text.h"
#include "protocol/requests.h"

namespace linkprobe::dialog {

// Carries out the operator's device commands against the selected row of the device table. A
// command first makes sure no file transfer is running, then refreshes the global key text,
// resolves the row and only then builds and sends its request. The checks that belong to one
// command sit between those steps, and a failed one returns false before anything is sent.
int DeviceCommands::SelectedDevice() const {
  const int row = view_.FirstSelectedRow();
  return row >= 0 && row < core_.table().device_count() ? row : -1;
}

void DeviceCommands::UpdateKeyText() {
  // The text is converted before it is cut, so the limit counts device bytes, not characters.
  KeyText::Global().Update(
      CutBytes(ToDeviceBytes(view_.CommandText(IDC_PASSWORD)), KEY_TEXT_MAX_BYTES));
}

int DeviceCommands::Begin(const char* busy_text) {
  // Tested first, so a refusal during a transfer leaves the key text and the result box as they
  // were.
  if (engine_.TransferActive()) {
    view_.ShowCommandMessage(busy_text);
    return -1;
  }
  UpdateKeyText();
  const int row = SelectedDevice();
  if (row < 0) {
    view_.ShowCommandMessage(kSelectDeviceText);
    return -1;
  }
  view_.SetResultText({});
  return row;
}

bool DeviceCommands::ReadConfig() {
  // Reached by a double-click: without a selection it says nothing.
  if (engine_.TransferActive()) {
    view_.ShowCommandMessage(kCommandBusyText);
    return false;
  }
  view_.SetResultText({});
  UpdateKeyText();
  const int row = SelectedDevice();
  if (row < 0) return false;
  RequestBytes request = ReadConfigRequest();
  core_.SendToDevice(row, request.data());
  return true;
}

bool DeviceCommands::WriteConfig() {
  const int row = Begin(kCommandBusyText);
  if (row < 0) return false;
  if (!view_.ConfirmConfigWrite(row)) return false;
  DeviceConfig record{};
  if (view_.CollectConfig(record) < 0) return false;
  if (!view_.ConfirmRecordWrite(row, record)) return false;
  RequestBytes request = WriteConfigRequest(record);
  core_.SendToDevice(row, request.data());
  return true;
}

bool DeviceCommands::SetPassword() {
  const int row = Begin(kCommandBusyText);
  if (row < 0) return false;
  const std::string password = ToDeviceBytes(view_.CommandText(IDC_NEW_PASSWORD));
  const std::string again = ToDeviceBytes(view_.CommandText(IDC_NEW_PASSWORD_AGAIN));
  if (password != again) {
    view_.ShowCommandMessage(kPasswordsDifferText);
    return false;
  }
  // Reached only when both boxes agree, so one filled and one empty box is reported as a mismatch,
  // not taken as a removal.
  if (password.empty() && !view_.ConfirmPasswordRemoval()) return false;
  BuiltRequest request = SetPasswordRequestFromBytes(password);
  // The length limit is applied by the request builder, so ok() must be tested before the packet
  // is used.
  if (!request.ok()) {
    view_.ShowCommandMessage(kPasswordTooLongText);
    return false;
  }
  core_.SendToDevice(row, request.packet.data());
  return true;
}

bool DeviceCommands::RestartDevice() {
  const int row = Begin(kCommandBusyText);
  if (row < 0) return false;
  RequestBytes request = RestartRequest();
  core_.SendToDevice(row, request.data());
  return true;
}

bool DeviceCommands::WriteFile() {
  const int row = Begin(kTransferBusyText);
  if (row < 0) return false;
  // Begin has already ruled out a running transfer, so the image is not cleared under one.
  page_image_.Reset();
  uint32_t position = transfer::FILE_START_OFFSET;
  if (view_.PrepareFileImage(&position) < 0) return false;
  const net::DeviceEntry& entry = core_.table().row(row);
  // The engine is given the device's MAC and unit id, not its row number. Returning true means the
  // transfer was handed over, not that it has finished.
  engine_.Start(entry.device_mac, entry.unit_id);
  return true;
}

}  // namespace linkprobe::dialog
