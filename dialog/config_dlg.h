// ConfigDlg: the concrete configuration dialog's rules, free of any toolkit. It owns the loaded
// web page file, sets the defaults into the configuration controls and fills in the three
// virtual operations: the reply into the controls, the controls into a record (with the port
// checks) and the page file into the image.
#pragma once

#include <cstdint>
#include <string>

#include "dialog/config_mapping.h"
#include "dialog/net_config_dlg.h"
#include "transfer/page_file.h"

namespace linkprobe::dialog {

inline constexpr const char* kDefaultUri = "/api/ReadIdCard";
inline constexpr const char* kDefaultPageFile = "index.html";

class ConfigDlg : public NET_CONFIG_DLG {
 public:
  using NET_CONFIG_DLG::NET_CONFIG_DLG;

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnWriteUri();
  void OnEraseFirmware();
  void LoadPageFile();

  // Fills the controls from a verified configuration reply of the selected device; a reply
  // from any other device leaves them as they are.
  void ApplyConfigReply(const uint8_t* reply) override;
  // 0 with the record filled, or -1 after a message box when a port box reads outside
  // 0..65535 (the box gets the focus, the record stays untouched).
  int32_t CollectConfig(DeviceConfig& record) override;
  int32_t PrepareFileImage(uint32_t* position) override;

  // The configuration controls as they stand (device-code-page texts).
  ConfigFields ReadConfigControls() const;

  int32_t file_size() const { return file_.size; }
  const uint8_t* file_data() const { return file_.data.get(); }

 private:
  std::string PageFilePath() const;

  transfer::PageFile file_;  // file_size and file_data
};

// The command a push button of template 102 gives, or nullptr for an id that is none.
using ButtonCommand = void (ConfigDlg::*)();
ButtonCommand CommandOfButton(int id);

}  // namespace linkprobe::dialog
