// The device commands of the dialog, once for every view: the busy test, the key text, the
// selection test, the emptied result box, each command's own checks and refusals, and the
// send. A view answers the few questions below from its controls.
#pragma once

#include <cstdint>
#include <string>

#include "net/net_core.h"
#include "protocol/packet.h"
#include "transfer/page_image.h"
#include "transfer/transfer_engine.h"

namespace linkprobe::dialog {

// What the commands ask of a view.
class CommandView {
 public:
  virtual ~CommandView() = default;
  // The text of the edit control `id` (password boxes), as UTF-8.
  virtual std::string CommandText(int id) const = 0;
  // The first selected row of the device list (the lowest selected index), or -1.
  virtual int FirstSelectedRow() const = 0;
  virtual void SetResultText(const std::string& utf8_text) = 0;
  // A modal message: `source` is a marked text (dialog_texts.h), shown in the view's language.
  virtual void ShowCommandMessage(const char* source) = 0;
  // The concrete dialog's operations: a negative result sends nothing (the dialog has told
  // the operator why).
  virtual int32_t CollectConfig(DeviceConfig& record) = 0;
  virtual int32_t PrepareFileImage(uint32_t* position) = 0;
  // Asked before a step that cannot be taken back; false leaves it undone. Writing the fields
  // to `row`, and setting an empty new password (which removes the device's password).
  virtual bool ConfirmConfigWrite(int /*row*/) { return true; }
  // Asked with the collected record before it is written to `row`: whether to write past what
  // the address checks found (nothing found: true without a question).
  virtual bool ConfirmRecordWrite(int /*row*/, const DeviceConfig& /*record*/) { return true; }
  virtual bool ConfirmPasswordRemoval() { return true; }
};

class DeviceCommands {
 public:
  DeviceCommands(CommandView& view, net::NetCore& core, transfer::PageImage& page_image,
                 transfer::TransferEngine& engine)
      : view_(view), core_(core), page_image_(page_image), engine_(engine) {}

  // The selected row when it is a row of the device table, else -1.
  int SelectedDevice() const;
  // The password box's bytes into the key text the sealed requests use.
  void UpdateKeyText();
  // The common start of a device command: the busy test (with `busy_text`), the key text, the
  // selection test and the emptied result box. Returns the selected row, or -1 after telling
  // the operator why the command does not run.
  int Begin(const char* busy_text);

  // Each command returns whether its request went out.
  bool ReadConfig();
  bool WriteConfig();
  bool SetPassword();
  bool RestartDevice();
  bool WriteFile();

 private:
  CommandView& view_;
  net::NetCore& core_;
  transfer::PageImage& page_image_;
  transfer::TransferEngine& engine_;
};

}  // namespace linkprobe::dialog
