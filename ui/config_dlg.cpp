// The configuration controls, their defaults, the URI write and the web page file.
#include "ui/config_dlg.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstring>

#include "protocol/codepage.h"
#include "protocol/default_config.h"
#include "protocol/requests.h"
#include "transfer/page_image.h"
#include "transfer/upload.h"
#include "ui/ip_address_edit.h"
#include "ui/language.h"

namespace linkprobe::ui {

namespace {

std::string DeviceBytes(const QString& text) {
  return ToDeviceBytes(text.toStdString());
}
QString FromDevice(std::string_view bytes) {
  return QString::fromStdString(FromDeviceBytes(bytes));
}

}  // namespace

ConfigDlg::ConfigDlg(net::EndpointConfig config, QWidget* parent)
    : NET_CONFIG_DLG(std::move(config), parent) {
  alias_ = qobject_cast<QLineEdit*>(Control(IDC_ALIAS));
  device_ip_ = qobject_cast<IpAddressEdit*>(Control(IDC_DEVICE_IP));
  service_port_ = qobject_cast<QLineEdit*>(Control(IDC_SERVICE_PORT));
  subnet_mask_ = qobject_cast<IpAddressEdit*>(Control(IDC_SUBNET_MASK));
  gateway_ = qobject_cast<IpAddressEdit*>(Control(IDC_GATEWAY));
  work_mode_ = qobject_cast<QComboBox*>(Control(IDC_WORK_MODE));
  target_ip_ = qobject_cast<IpAddressEdit*>(Control(IDC_TARGET_IP));
  target_port_ = qobject_cast<QLineEdit*>(Control(IDC_TARGET_PORT));
  uri_ = qobject_cast<QLineEdit*>(Control(IDC_URI));
  file_path_ = qobject_cast<QLineEdit*>(Control(IDC_FILE_PATH));
  erase_button_ = qobject_cast<QPushButton*>(Control(IDC_ERASE_FIRMWARE));
  app_icon_ = ApplicationIcon();
  BindMessageMap();
}

ConfigDlg::~ConfigDlg() = default;

QIcon ConfigDlg::ApplicationIcon() {
  // Rendered from packaging/linkprobe.svg at build time (cmake/AppIcon.cmake).
  QIcon icon;
  for (int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/linkprobe-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void ConfigDlg::BindMessageMap() {
  auto button = [this](int id) { return qobject_cast<QPushButton*>(Control(id)); };
  connect(button(IDC_REFRESH), &QPushButton::clicked, this, [this] { OnRefresh(); });
  connect(button(IDC_EXIT), &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(button(IDC_WRITE_CONFIG), &QPushButton::clicked, this, [this] { OnWriteConfig(); });
  connect(button(IDC_WRITE_URI), &QPushButton::clicked, this, [this] { OnWriteUri(); });
  connect(button(IDC_WRITE_FILE), &QPushButton::clicked, this, [this] { OnWriteFile(); });
  connect(button(IDC_SET_PASSWORD), &QPushButton::clicked, this, [this] { OnSetPassword(); });
  connect(button(IDC_ERASE_FIRMWARE), &QPushButton::clicked, this, [this] { OnEraseFirmware(); });
  connect(button(IDC_RESTART), &QPushButton::clicked, this, [this] { OnRestartDevice(); });
  // The list's double-click (OnReadConfig) arrives through NET_CONFIG_DLG's event filter, so
  // a double-click beside the rows reads the selected row as well.
}

bool ConfigDlg::OnInitDialog() {
  NET_CONFIG_DLG::OnInitDialog();
  erase_button_->hide();
  setWindowIcon(app_icon_);
  file_path_->setText(QStringLiteral("index.html"));
  for (const char* name : kWorkModeNames) work_mode_->addItem(Tr(name));
  work_mode_->setCurrentIndex(DEFAULT_WORK_MODE);
  device_ip_->SetAddress(DEFAULT_DEVICE_IP);
  service_port_->setText(QString::number(DEFAULT_SERVICE_PORT));
  subnet_mask_->SetAddress(DEFAULT_SUBNET_MASK);
  gateway_->SetAddress(DEFAULT_GATEWAY);
  target_ip_->SetAddress(DEFAULT_TARGET_IP);
  target_port_->setText(QString::number(DEFAULT_TARGET_PORT));
  alias_->setText(QString::fromUtf8(DEFAULT_ALIAS.data(), qsizetype(DEFAULT_ALIAS.size())));
  uri_->setText(QStringLiteral("/api/ReadIdCard"));
  LoadPageFile();
  return true;
}

void ConfigDlg::OnOK() {}

void ConfigDlg::OnCancel() {
  NET_CONFIG_DLG::OnCancel();
}

void ConfigDlg::OnWriteUri() {
  const int row = BeginDeviceCommand(kCommandBusyText);
  if (row < 0) return;
  // Over-long text is cut to what the page holds, and a character the device code page
  // lacks goes out as '?', as the dialog always did.
  BuiltRequest request = WriteUriRequest(uri_->text().toStdString(), TextRule::kCut);
  core().SendToDevice(row, request.packet.data());
}

void ConfigDlg::OnEraseFirmware() {}

std::string ConfigDlg::PageFilePath() const {
  return QFile::encodeName(file_path_->text()).toStdString();
}

void ConfigDlg::LoadPageFile() {
  file_ = transfer::PageFile{};
  file_ = transfer::LoadPageFile(PageFilePath(), transfer::MissingPage::kUseDefaultPage);
}

ConfigFields ConfigDlg::ReadConfigControls() const {
  ConfigFields fields;
  fields.device_ip = device_ip_->Address();
  fields.service_port = service_port_->text().toStdString();
  fields.target_ip = target_ip_->Address();
  fields.target_port = target_port_->text().toStdString();
  fields.gateway = gateway_->Address();
  fields.subnet_mask = subnet_mask_->Address();
  int mode = work_mode_->currentIndex();
  // Text typed over the selection leaves no item selected, as with a drop-down edit field.
  if (mode >= 0 && work_mode_->currentText() != work_mode_->itemText(mode)) mode = -1;
  fields.work_mode = mode;
  fields.alias = DeviceBytes(alias_->text());
  return fields;
}

int32_t ConfigDlg::CollectConfig(DeviceConfig& record) {
  const ConfigFields fields = ReadConfigControls();
  // The record holds 16 bits per port: a value outside 0..65535 would reach the device as
  // some other port. Refuse it, name the box and leave the record untouched.
  const struct {
    const std::string& text;
    QLineEdit* box;
    const char* message;
  } ports[] = {{fields.service_port, service_port_, kServicePortRangeText},
               {fields.target_port, target_port_, kTargetPortRangeText}};
  for (const auto& port : ports) {
    if (PortTextInRange(port.text)) continue;
    ShowMessage(Tr(port.message));
    port.box->setFocus(Qt::OtherFocusReason);
    port.box->selectAll();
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
  device_ip_->SetAddress(fields.device_ip);
  service_port_->setText(QString::fromStdString(fields.service_port));
  target_ip_->SetAddress(fields.target_ip);
  target_port_->setText(QString::fromStdString(fields.target_port));
  gateway_->SetAddress(fields.gateway);
  subnet_mask_->SetAddress(fields.subnet_mask);
  work_mode_->setCurrentIndex(fields.work_mode);
  if (fields.work_mode < 0) work_mode_->setEditText(QString());
  alias_->setText(FromDevice(fields.alias));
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
      ShowMessage(Tr(kReadFileFailedText));
      return -1;
    case transfer::PrepareStatus::kTooLarge:
      // A file too large to ever fit is not read at all; it is reported as too large, not
      // as unreadable.
      ShowMessage(Tr(kFileTooLargeText));
      return -1;
  }
  return -1;
}

}  // namespace linkprobe::ui
