// The options every subcommand of linkprobe-cli shares.
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "net/pacer.h"

namespace linkprobe::cli {

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
  Addressing& addressing = options.addressing;
  app.add_option("--interface", addressing.interface,
                 "send and receive on this network interface only");
  app.add_flag("--all-interfaces", addressing.all_interfaces,
               "discover on every interface that is up and can broadcast");
  app.add_option("--broadcast", addressing.broadcast,
                 "destination address of requests (default 255.255.255.255, or the "
                 "interface's broadcast address)");
  app.add_option("--device-port", addressing.device_port, "UDP port of the devices")
      ->capture_default_str();
  app.add_option("--local-port", addressing.local_port, "UDP port of this tool (0: any free port)")
      ->capture_default_str();
  app.add_option("--timeout", options.timeout_seconds,
                 "seconds to wait for answers (and to listen in discover)")
      ->check(CLI::Range(0.05, 3600.0))
      ->capture_default_str();
  app.add_option("--max-devices", options.max_devices,
                 "keep at most N devices (answers from further devices are counted as turned "
                 "away)")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  app.add_option("--parallel", options.parallel,
                 "commands on several devices have up to N of them in flight at once, each "
                 "request under its own device's password; results stay in MAC order")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_option("--rate", options.rate,
                 "send at most DATAGRAMS_PER_SECOND, discovery included, spread evenly (every "
                 "request is a broadcast that every device on the segment must take in; the "
                 "default, one every 5 ms, spares small bridges' receive queues)")
      ->type_name("DATAGRAMS_PER_SECOND")
      ->check(CLI::Range(net::MIN_SEND_RATE, net::MAX_SEND_RATE))
      ->capture_default_str();
  app.add_flag("--json", options.json, "print results as JSON on stdout");
  app.add_option("--password-file", options.password_file,
                 "read the device password from the first line of this file");
  app.add_option("--credentials", options.credentials_file,
                 "passwords per device: lines \"MAC password\" (\"*\" for the rest), mode 600");
}

}  // namespace linkprobe::cli
