// The subcommands of linkprobe-cli: the exit codes they return, the options every one of
// them shares, and the interface each cmd_*.cpp file implements once.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cli/device_record.h"
#include "cli/interfaces.h"
#include "net/pacer.h"

namespace CLI {
class App;
}  // namespace CLI

namespace linkprobe::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;    // refused, check failed, unverifiable answer
inline constexpr int kExitUsage = 2;     // usage error
inline constexpr int kExitNoAnswer = 3;  // no answer within the time-out
// A device took a write (its sealed acknowledgement came) but could not be read back, so
// what it holds now is not known.
inline constexpr int kExitNotVerified = 4;

// How many devices a command keeps by default: a large flat segment's worth. The dialog keeps
// its 256 rows.
inline constexpr int kDefaultMaxDevices = 65536;

// How many devices a command on several devices has in flight at once by default. Requests
// go out as broadcasts that every device on the segment takes in, and small bridges have
// small receive queues: a window of 16 keeps each burst small while a batch of a thousand
// devices still runs many times faster than one device at a time.
inline constexpr int kDefaultParallel = 16;

struct GlobalOptions {
  Addressing addressing;
  int max_devices = kDefaultMaxDevices;  // devices past it are counted as turned away
  int parallel = kDefaultParallel;       // devices in flight at once
  double timeout_seconds = 3.0;
  // Datagrams a second that the whole process sends at most (see net/pacer.h).
  double rate = net::DEFAULT_SEND_RATE;
  bool json = false;
  std::string password_file;
  std::string credentials_file;  // passwords per device; the single password is the fallback
};

// The options every subcommand takes (addressing, time-out, output, passwords), added once
// to the program's top parser, which passes them through from any subcommand.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options);

// The positional that names one device, as every command that takes one describes it.
inline constexpr const char* kDeviceHelp = "the device: its MAC, its IP address or its alias";

// One subcommand: its name and line in --help, the positionals and options it adds to its
// own parser, and what it does with them once the command line is parsed. The parser holds
// pointers into the command, so a command stays where it was made.
class Command {
 public:
  Command(std::string name, std::string help) : name_(std::move(name)), help_(std::move(help)) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }

  // Adds the command's own positionals and options to `app`, the command's subcommand.
  virtual void AddOptions(CLI::App& app) = 0;
  // Runs the command with what the parse gave it; returns the process exit code.
  virtual int Run(const GlobalOptions& options) = 0;

 private:
  std::string name_;
  std::string help_;
};

// discover --watch (discover_watch.cpp): until SIGINT or SIGTERM, or for `for_seconds`.
int RunWatch(const GlobalOptions& options, std::optional<double> for_seconds);

}  // namespace linkprobe::cli
