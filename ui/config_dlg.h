// ConfigDlg: the concrete configuration dialog. It owns the configuration controls and the
// loaded web page file, sets the defaults and fills in the three virtual operations.
#pragma once

#include <QIcon>
#include <iterator>

#include "dialog/config_mapping.h"
#include "transfer/page_file.h"
#include "ui/dialog_room.h"
#include "ui/net_config_dlg.h"

class QComboBox;

namespace linkprobe::ui {

class IpAddressEdit;

// The four work modes, in item order (the item index is the record's value), marked for
// translation.
inline constexpr const char* kWorkModeNames[] = {
    QT_TRANSLATE_NOOP("linkprobe", "TCP 服务端"), QT_TRANSLATE_NOOP("linkprobe", "TCP 客户端"),
    QT_TRANSLATE_NOOP("linkprobe", "HTTP 服务端"), QT_TRANSLATE_NOOP("linkprobe", "HTTP 客户端")};
static_assert(std::size(kWorkModeNames) == WORK_MODE_COUNT);

class ConfigDlg : public NET_CONFIG_DLG {
  Q_OBJECT
 public:
  explicit ConfigDlg(net::EndpointConfig config, QWidget* parent = nullptr);
  ~ConfigDlg() override;

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnWriteUri();
  void OnEraseFirmware();
  void LoadPageFile();

  void ApplyConfigReply(const uint8_t* reply) override;
  // 0 with the record filled, or -1 after a message box when a port box reads outside
  // 0..65535.
  int32_t CollectConfig(DeviceConfig& record) override;
  int32_t PrepareFileImage(uint32_t* position) override;

  // The configuration controls as they stand (device-code-page texts).
  ConfigFields ReadConfigControls() const;

  int32_t file_size() const { return file_.size; }
  const uint8_t* file_data() const { return file_.data.get(); }

  // The application icon, drawn at the sizes the window manager asks for.
  static QIcon ApplicationIcon();

 private:
  void BindMessageMap();
  // The file path control's text as a file name for the system.
  std::string PageFilePath() const;

  transfer::PageFile file_;  // file_size and file_data
  QIcon app_icon_;
  QLineEdit* alias_ = nullptr;            // 1001
  IpAddressEdit* device_ip_ = nullptr;    // 1003
  QLineEdit* service_port_ = nullptr;     // 1008
  IpAddressEdit* subnet_mask_ = nullptr;  // 1004
  IpAddressEdit* gateway_ = nullptr;      // 1005
  QComboBox* work_mode_ = nullptr;        // 1006
  IpAddressEdit* target_ip_ = nullptr;    // 1007
  QLineEdit* target_port_ = nullptr;      // 1002
  QLineEdit* uri_ = nullptr;              // 1010
  QLineEdit* file_path_ = nullptr;        // 1014
  QPushButton* erase_button_ = nullptr;   // 1019
};

}  // namespace linkprobe::ui
