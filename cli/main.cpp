// linkprobe-cli: the command-line front end over the same network core and transfer engine
// as the dialog, for scripts, hosts with several network cards and batches of devices.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/report.h"
#include "linkprobe/version.h"

namespace {

namespace cli = linkprobe::cli;
using linkprobe::cli::Field;

constexpr const char* kDescription =
    "Finds and configures card-reader bridges on the local segment.\n"
    "The device password comes from --password-file, the LINKPROBE_PASSWORD environment\n"
    "variable, or a prompt without echo; never from the command line. With --credentials FILE\n"
    "each device may have its own: one line per device, its MAC, white space and the password\n"
    "as the rest of the line (\"*\" for every other device, \"#\" starts a comment; a password\n"
    "cannot begin with white space); the file\n"
    "must be a regular file that only its owner may read (chmod 600). A device without a line\n"
    "gets the \"*\" line, else the single password.\n"
    "Exit codes: 0 success, 1 refused / check failed / unverifiable answer (the password may\n"
    "be wrong) / changed since the plan, 2 usage error, 3 no answer within the time-out,\n"
    "4 written, not verified (the device acknowledged a write but was not read back).";

// reboot --wait without SECONDS.
constexpr double kRebootWaitDefault = 60;

constexpr const char* kDeviceHelp = "the device: its MAC, its IP address or its alias";

struct FieldFlag {
  Field field;
  const char* flag;
  const char* help;
};
constexpr FieldFlag kFieldFlags[] = {
    {Field::kAlias, "--alias", "alias (at most 20 bytes in the device code page)"},
    {Field::kIp, "--ip", "device IP address"},
    {Field::kMask, "--mask", "subnet mask"},
    {Field::kGateway, "--gateway", "gateway"},
    {Field::kPort, "--port", "service port"},
    {Field::kMode, "--mode", "work mode: tcp-server, tcp-client, http-server, http-client"},
    {Field::kTargetIp, "--target-ip", "target IP address"},
    {Field::kTargetPort, "--target-port", "target port"},
};

// Everything the command line can give, and the subcommand that was chosen.
struct Arguments {
  cli::GlobalOptions options;
  uint16_t device_port = options.addressing.device_port;
  uint16_t local_port = options.addressing.local_port;
  bool csv = false;
  std::string device;
  std::vector<CLI::Option*> field_options;
  std::vector<std::string> field_values = std::vector<std::string>(std::size(kFieldFlags));
  bool write_force = false;
  std::string uri_text;
  std::string new_password_file;
  std::string retry_after;
  // discover --watch, reboot --wait, upload --page
  bool watch = false;
  double watch_for = 0;
  CLI::Option* watch_for_option = nullptr;
  std::string reboot_wait;
  CLI::Option* reboot_wait_option = nullptr;
  std::vector<std::string> upload_args;
  std::string upload_page;
  CLI::Option* upload_page_option = nullptr;
  bool upload_all = false;
  std::vector<std::string> export_devices;
  std::string export_output;
  std::string apply_file;
  cli::ApplyFlags apply_flags;
  std::string ip_range;

  CLI::App* interfaces = nullptr;
  CLI::App* discover = nullptr;
  CLI::App* read = nullptr;
  CLI::App* write = nullptr;
  CLI::App* uri = nullptr;
  CLI::App* passwd = nullptr;
  CLI::App* reboot = nullptr;
  CLI::App* upload = nullptr;
  CLI::App* export_cmd = nullptr;
  CLI::App* apply = nullptr;
  CLI::App* plan_ips = nullptr;
};

void AddGlobalOptions(CLI::App& app, Arguments& a) {
  cli::GlobalOptions& options = a.options;
  app.add_option("--interface", options.addressing.interface,
                 "send and receive on this network interface only");
  app.add_flag("--all-interfaces", options.addressing.all_interfaces,
               "discover on every interface that is up and can broadcast");
  app.add_option("--broadcast", options.addressing.broadcast,
                 "destination address of requests (default 255.255.255.255, or the "
                 "interface's broadcast address)");
  app.add_option("--device-port", a.device_port, "UDP port of the devices")->capture_default_str();
  app.add_option("--local-port", a.local_port, "UDP port of this tool (0: any free port)")
      ->capture_default_str();
  app.add_option("--timeout", options.timeout_seconds,
                 "seconds to wait for answers (and to listen in discover)")
      ->check(CLI::Range(0.05, 3600.0))
      ->capture_default_str();
  app.add_flag("--json", options.json, "print results as JSON on stdout");
  app.add_option("--password-file", options.password_file,
                 "read the device password from the first line of this file");
  app.add_option("--credentials", options.credentials_file,
                 "passwords per device: lines \"MAC password\" (\"*\" for the rest), mode 600");
}

// The subcommands that address one device, and discovery.
void AddDeviceCommands(CLI::App& app, Arguments& a) {
  a.interfaces = app.add_subcommand("interfaces", "list the IPv4 network interfaces");

  a.discover = app.add_subcommand("discover", "list the devices that answer");
  auto* csv = a.discover->add_flag("--csv", a.csv, "print CSV");
  a.discover
      ->add_flag("--watch", a.watch,
                 "keep discovering until Ctrl+C or SIGTERM: a live table on a terminal, a line "
                 "per change otherwise, one JSON object per change with --json")
      ->excludes(csv);
  a.watch_for_option =
      a.discover->add_option("--for", a.watch_for, "with --watch: stop after SECONDS")
          ->check(CLI::Range(0.05, 1e7));

  a.read = app.add_subcommand("read", "read a device's configuration record");
  a.read->add_option("device", a.device, kDeviceHelp)->required();

  a.write = app.add_subcommand(
      "write", "change the given fields of a device's configuration, then read it back");
  a.write->add_option("device", a.device, kDeviceHelp)->required();
  for (std::size_t i = 0; i < std::size(kFieldFlags); ++i) {
    a.field_options.push_back(
        a.write->add_option(kFieldFlags[i].flag, a.field_values[i], kFieldFlags[i].help));
  }
  a.write->add_flag("--force", a.write_force,
                    "write even when the checks of apply find problems (an IP another device "
                    "has, a gateway outside the subnet, ...)");

  a.uri = app.add_subcommand("uri", "write the URI that a device uses");
  a.uri->add_option("device", a.device, kDeviceHelp)->required();
  a.uri->add_option("text", a.uri_text, "the URI (at most 255 bytes)")->required();

  a.passwd = app.add_subcommand(
      "passwd", "change a device's password (the new one is typed twice without echo)");
  a.passwd->add_option("device", a.device, kDeviceHelp)->required();
  a.passwd->add_option("--new-password-file", a.new_password_file,
                       "read the new password from the first line of this file");

  a.reboot = app.add_subcommand("reboot", "restart a device");
  a.reboot->add_option("device", a.device, std::string(kDeviceHelp) + " (required)");
  a.reboot_wait_option =
      a.reboot
          ->add_option("--wait", a.reboot_wait,
                       "then wait until a read sealed under its password verifies, at most SECONDS "
                       "(default " +
                           std::to_string(static_cast<int>(kRebootWaitDefault)) +
                           "), and say how long it took; exit 3 when it does not come back")
          ->type_name("[SECONDS]")
          ->expected(0, 1);
}

// The subcommands that take or give files.
void AddFileCommands(CLI::App& app, Arguments& a) {
  a.upload = app.add_subcommand(
      "upload",
      "write a web page file (default: the built-in page) into a device's flash; with --page, "
      "one file into several devices in turn, with a summary");
  a.upload
      ->add_option("args", a.upload_args,
                   "DEVICE [FILE]; with --page: DEVICE... (each a MAC, an IP or an alias)")
      ->type_name("");
  a.upload_page_option = a.upload
                             ->add_option("--page", a.upload_page,
                                          "the web page file for every device named (or --all)")
                             ->type_name("FILE");
  a.upload->add_flag("--all", a.upload_all, "with --page: every device that answers discovery");
  a.upload->add_option("--retry-after", a.retry_after,
                       "repeat an unacknowledged page when the retransmission timer runs out "
                       "(measured round trips, doubled on each repeat), never sooner than MS "
                       "milliseconds, or 'auto' (at least 20 ms); default: from the third second");

  a.export_cmd =
      app.add_subcommand("export", "save devices' configuration records to a settings file");
  a.export_cmd->add_option("devices", a.export_devices, "devices (MAC, IP or alias)")->required();
  a.export_cmd->add_option(
      "-o,--output", a.export_output,
      "the file (.json or .csv; default or -: stdout); only a regular file is replaced, "
      "keeping its mode");
  a.export_cmd->add_flag("--csv", a.csv, "write CSV");

  a.apply = app.add_subcommand(
      "apply",
      "write the records of a settings file to the devices with their MACs: every device is "
      "read and the batch checked first (an IP another device has or will have, a gateway "
      "outside the subnet, a mask with holes, a network or broadcast IP, a MAC twice, an alias "
      "too long); then each device that needs it is written and read back");
  a.apply->add_option("file", a.apply_file, "the settings file (.json or .csv)")->required();
  a.apply->add_flag("--csv", a.csv, "read CSV");
  a.apply->add_flag("--dry-run", a.apply_flags.dry_run,
                    "read and check every device, print what would change and every problem; "
                    "write nothing");
  a.apply->add_flag("--force", a.apply_flags.force,
                    "write even when the checks find problems (IP conflicts, gateway outside "
                    "the subnet, ...)");

  a.plan_ips = app.add_subcommand(
      "plan-ips",
      "write a settings file giving the devices consecutive IP addresses from RANGE in MAC "
      "order, every other field as read (then: apply --dry-run, apply)");
  a.plan_ips
      ->add_option("range", a.ip_range, "FIRST-LAST, both included, e.g. 192.168.1.50-192.168.1.99")
      ->required();
  a.plan_ips->add_option("devices", a.export_devices,
                         "devices (MAC, IP or alias); default: every device that answers within "
                         "--timeout");
  a.plan_ips->add_option(
      "-o,--output", a.export_output,
      "the file (.json or .csv; default or -: stdout); only a regular file is replaced, "
      "keeping its mode");
  a.plan_ips->add_flag("--csv", a.csv, "write CSV");
}

int Usage(const std::string& text) {
  std::cerr << cli::ForTerminal(text) << "\nRun with --help for more information.\n";
  return cli::kExitUsage;
}

// `reboot DEVICE [--wait [SECONDS]]`. "--wait DEVICE" takes the device for the seconds, so a
// value that is no number there is the device and the wait is the default.
int RunRebootCommand(Arguments& a) {
  std::optional<double> wait;
  if (a.reboot_wait_option->count() > 0) {
    wait = kRebootWaitDefault;
    if (!a.reboot_wait.empty()) {
      char* end = nullptr;
      const double value = std::strtod(a.reboot_wait.c_str(), &end);
      if (end != nullptr && *end == '\0' && value > 0 && value <= 86400) {
        wait = value;
      } else if (a.device.empty()) {
        a.device = a.reboot_wait;
      } else {
        return Usage("reboot: --wait: \"" + a.reboot_wait +
                     "\" is no number of seconds (0..86400)");
      }
    }
  }
  if (a.device.empty()) return Usage("reboot: a device is required");
  return cli::RunReboot(a.options, a.device, wait);
}

// `upload DEVICE [FILE]`, or `upload --page FILE (DEVICE... | --all)`.
int RunUploadCommand(const Arguments& a) {
  const auto& args = a.upload_args;
  if (a.upload_page_option->count() > 0) {
    if (a.upload_all && !args.empty()) return Usage("upload: --all or devices, not both");
    if (!a.upload_all && args.empty()) return Usage("upload: --page needs devices or --all");
    return cli::RunUploadMany(a.options, a.upload_page, args, a.upload_all, a.retry_after);
  }
  if (a.upload_all) return Usage("upload: --all needs --page FILE");
  if (args.empty()) return Usage("upload: a device is required");
  if (args.size() > 2) {
    return Usage("upload: DEVICE [FILE]; for several devices use --page FILE DEVICE...");
  }
  return cli::RunUpload(a.options, args[0], args.size() > 1 ? std::optional(args[1]) : std::nullopt,
                        a.retry_after);
}

int RunChosen(Arguments& a) {
  const cli::GlobalOptions& options = a.options;
  if (*a.interfaces) return cli::RunInterfaces(options);
  if (*a.discover) {
    if (a.watch_for_option->count() > 0 && !a.watch) return Usage("discover: --for needs --watch");
    if (a.watch) {
      return cli::RunWatch(options, a.watch_for_option->count() > 0
                                        ? std::optional<double>(a.watch_for)
                                        : std::nullopt);
    }
    return cli::RunDiscover(options, a.csv);
  }
  if (*a.read) return cli::RunRead(options, a.device);
  if (*a.write) {
    cli::ConfigChanges changes;
    for (std::size_t i = 0; i < a.field_options.size(); ++i) {
      if (a.field_options[i]->count() > 0) changes[kFieldFlags[i].field] = a.field_values[i];
    }
    return cli::RunWrite(options, a.device, changes, a.write_force);
  }
  if (*a.uri) return cli::RunUri(options, a.device, a.uri_text);
  if (*a.passwd) return cli::RunPasswd(options, a.device, a.new_password_file);
  if (*a.reboot) return RunRebootCommand(a);
  if (*a.upload) return RunUploadCommand(a);
  if (*a.export_cmd) return cli::RunExport(options, a.export_devices, a.export_output, a.csv);
  if (*a.apply) {
    a.apply_flags.csv = a.csv;
    return cli::RunApply(options, a.apply_file, a.apply_flags);
  }
  if (*a.plan_ips)
    return cli::RunPlanIps(options, a.ip_range, a.export_devices, a.export_output, a.csv);
  return cli::kExitUsage;
}

// A usage error from the parser; its text may hold the user's arguments, so it is escaped.
int UsageError(CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
  std::cerr << cli::ForTerminal(e.what()) << "\nRun with --help for more information.\n";
  return cli::kExitUsage;
}

// An exception that escaped a command: reported like any failure, never an abort.
int InternalError(bool json, const std::string& what) noexcept {
  try {
    return cli::Reporter(json).Fail(cli::kExitFailed, "internal error: " + what);
  } catch (...) {
    return cli::kExitFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  try {
    CLI::App app(kDescription, "linkprobe-cli");
    app.set_version_flag("--version", "linkprobe-cli " LINKPROBE_VERSION);
    app.fallthrough();  // the global options are accepted after the subcommand as well
    app.require_subcommand(1);
    AddGlobalOptions(app, arguments);
    AddDeviceCommands(app, arguments);
    AddFileCommands(app, arguments);
    // CLI11 reads the arguments from an argv: one of UTF-8 texts on every platform.
    std::vector<std::string> texts = cli::Utf8Arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& text : texts) utf8_argv.push_back(text.data());
    try {
      app.parse(static_cast<int>(utf8_argv.size()), utf8_argv.data());
    } catch (const CLI::ParseError& e) {
      return UsageError(app, e);
    }
    arguments.options.addressing.device_port = arguments.device_port;
    arguments.options.addressing.local_port = arguments.local_port;
    return RunChosen(arguments);
  } catch (const std::exception& e) {
    return InternalError(arguments.options.json, e.what());
  } catch (...) {
    return InternalError(arguments.options.json, "unknown exception");
  }
}
