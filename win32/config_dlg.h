// ConfigDlg for Windows: the concrete configuration dialog. It owns the configuration controls
// (through their ids on template 102) and the loaded web page file, holds the message map, sets
// the defaults and fills in the three virtual operations.
#pragma once

#include <string>

#include "dialog/config_mapping.h"
#include "transfer/page_file.h"
#include "win32/net_config_dlg.h"

namespace linkprobe::win32 {

inline constexpr int IDI_APPLICATION_ICON = 128;

class ConfigDlg : public NET_CONFIG_DLG {
 public:
  ConfigDlg(HINSTANCE instance, net::EndpointConfig config);
  ~ConfigDlg() override;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnWriteUri();
  void OnEraseFirmware();
  void LoadPageFile();

  void ApplyConfigReply(const uint8_t* reply) override;
  // 0 with the record filled, or -1 after a message box when a port box reads outside
  // 0..65535.
  int32_t CollectConfig(DeviceConfig& record) override;
  int32_t PrepareFileImage(uint32_t* position) override;

  // The configuration controls as they stand (device-code-page texts).
  dialog::ConfigFields ReadConfigControls() const;

  int32_t file_size() const { return file_.size; }
  const uint8_t* file_data() const { return file_.data.get(); }

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  dialog::Octets Address(int id) const;
  void SetAddress(int id, const dialog::Octets& octets);
  std::string PageFilePath() const;

  transfer::PageFile file_;  // file_size and file_data
  HICON app_icon_ = nullptr;
};

}  // namespace linkprobe::win32
