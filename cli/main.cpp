// linkprobe-cli: the command-line front end over the same network core and transfer engine
// as the dialog, for scripts, hosts with several network cards and batches of devices.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

using linkprobe::cli::Field;

constexpr const char* kDescription =
    "Finds and configures card-reader bridges on the local segment.\n"
    "The device password comes from --password-file, the LINKPROBE_PASSWORD environment\n"
    "variable, or a prompt without echo; never from the command line.\n"
    "Exit codes: 0 success, 1 refused / check failed / unverifiable answer (the password may\n"
    "be wrong), 2 usage error, 3 no answer within the time-out.";

constexpr const char* kDeviceHelp = "the device: its MAC, its IP address or its alias";

}  // namespace

int main(int argc, char** argv) {
  namespace cli = linkprobe::cli;
  CLI::App app(kDescription, "linkprobe-cli");
  app.fallthrough();  // the global options are accepted after the subcommand as well
  app.require_subcommand(1);

  cli::GlobalOptions options;
  uint16_t device_port = options.addressing.device_port;
  uint16_t local_port = options.addressing.local_port;
  app.add_option("--interface", options.addressing.interface,
                 "send and receive on this network interface only");
  app.add_flag("--all-interfaces", options.addressing.all_interfaces,
               "discover on every interface that is up and can broadcast");
  app.add_option("--broadcast", options.addressing.broadcast,
                 "destination address of requests (default 255.255.255.255, or the "
                 "interface's broadcast address)");
  app.add_option("--device-port", device_port, "UDP port of the devices")->capture_default_str();
  app.add_option("--local-port", local_port, "UDP port of this tool (0: any free port)")
      ->capture_default_str();
  app.add_option("--timeout", options.timeout_seconds,
                 "seconds to wait for answers (and to listen in discover)")
      ->check(CLI::Range(0.05, 3600.0))
      ->capture_default_str();
  app.add_flag("--json", options.json, "print results as JSON on stdout");
  app.add_option("--password-file", options.password_file,
                 "read the device password from the first line of this file");

  bool csv = false;
  std::string device;

  auto* interfaces = app.add_subcommand("interfaces", "list the IPv4 network interfaces");

  auto* discover = app.add_subcommand("discover", "list the devices that answer");
  discover->add_flag("--csv", csv, "print CSV");

  auto* read = app.add_subcommand("read", "read a device's configuration record");
  read->add_option("device", device, kDeviceHelp)->required();

  auto* write = app.add_subcommand(
      "write", "change the given fields of a device's configuration, then read it back");
  write->add_option("device", device, kDeviceHelp)->required();
  cli::ConfigChanges changes;
  struct FieldFlag {
    Field field;
    const char* flag;
    const char* help;
  };
  const FieldFlag field_flags[] = {
      {Field::kAlias, "--alias", "alias (at most 20 bytes in the device code page)"},
      {Field::kIp, "--ip", "device IP address"},
      {Field::kMask, "--mask", "subnet mask"},
      {Field::kGateway, "--gateway", "gateway"},
      {Field::kPort, "--port", "service port"},
      {Field::kMode, "--mode", "work mode: tcp-server, tcp-client, http-server, http-client"},
      {Field::kTargetIp, "--target-ip", "target IP address"},
      {Field::kTargetPort, "--target-port", "target port"},
  };
  std::vector<std::pair<Field, CLI::Option*>> field_options;
  std::vector<std::string> field_values(std::size(field_flags));
  for (std::size_t i = 0; i < std::size(field_flags); ++i) {
    field_options.emplace_back(
        field_flags[i].field,
        write->add_option(field_flags[i].flag, field_values[i], field_flags[i].help));
  }

  auto* uri = app.add_subcommand("uri", "write the URI that a device uses");
  std::string uri_text;
  uri->add_option("device", device, kDeviceHelp)->required();
  uri->add_option("text", uri_text, "the URI (at most 255 bytes)")->required();

  auto* passwd = app.add_subcommand(
      "passwd", "change a device's password (the new one is typed twice without echo)");
  std::string new_password_file;
  passwd->add_option("device", device, kDeviceHelp)->required();
  passwd->add_option("--new-password-file", new_password_file,
                     "read the new password from the first line of this file");

  auto* reboot = app.add_subcommand("reboot", "restart a device");
  reboot->add_option("device", device, kDeviceHelp)->required();

  auto* upload = app.add_subcommand(
      "upload", "write a web page file (default: the built-in page) into a device's flash");
  std::string upload_file;
  std::string retry_after;
  upload->add_option("device", device, kDeviceHelp)->required();
  upload->add_option("file", upload_file, "the web page file");
  upload->add_option("--retry-after", retry_after,
                     "repeat an unacknowledged page after MS milliseconds, or 'auto' (a few "
                     "round trips, at least 20 ms); default: from the third second");

  auto* export_cmd =
      app.add_subcommand("export", "save devices' configuration records to a settings file");
  std::vector<std::string> export_devices;
  std::string export_output;
  export_cmd->add_option("devices", export_devices, "devices (MAC, IP or alias)")->required();
  export_cmd->add_option("-o,--output", export_output, "the file (.json or .csv; default stdout)");
  export_cmd->add_flag("--csv", csv, "write CSV");

  auto* apply = app.add_subcommand(
      "apply", "write the records of a settings file to the devices with their MACs");
  std::string apply_file;
  apply->add_option("file", apply_file, "the settings file (.json or .csv)")->required();
  apply->add_flag("--csv", csv, "read CSV");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : cli::kExitUsage;
  }
  options.addressing.device_port = device_port;
  options.addressing.local_port = local_port;

  if (*interfaces) return cli::RunInterfaces(options);
  if (*discover) return cli::RunDiscover(options, csv);
  if (*read) return cli::RunRead(options, device);
  if (*write) {
    for (std::size_t i = 0; i < field_options.size(); ++i) {
      if (field_options[i].second->count() > 0) changes[field_options[i].first] = field_values[i];
    }
    return cli::RunWrite(options, device, changes);
  }
  if (*uri) return cli::RunUri(options, device, uri_text);
  if (*passwd) return cli::RunPasswd(options, device, new_password_file);
  if (*reboot) return cli::RunReboot(options, device);
  if (*upload) {
    return cli::RunUpload(options, device,
                          upload_file.empty() ? std::nullopt : std::optional(upload_file),
                          retry_after);
  }
  if (*export_cmd) return cli::RunExport(options, export_devices, export_output, csv);
  if (*apply) return cli::RunApply(options, apply_file, csv);
  return cli::kExitUsage;
}
