// linkprobe-cli: the command-line front end over the same network core and transfer engine
// as the dialog, for scripts, hosts with several network cards and batches of devices.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/report.h"
#include "linkprobe/version.h"
#include "net/pacer.h"

// Every subcommand, in the order --help lists them. Each is a cmd_*.cpp file that defines
// Make<Name>Command(); a new subcommand is such a file and its line here.
#define LINKPROBE_CLI_COMMANDS(X) \
  X(Interfaces)                   \
  X(Discover)                     \
  X(Read)                         \
  X(Write)                        \
  X(Uri)                          \
  X(Passwd)                       \
  X(Reboot)                       \
  X(Upload)                       \
  X(Export)                       \
  X(Apply)                        \
  X(PlanIps)

namespace linkprobe::cli {
#define LINKPROBE_CLI_DECLARE(name) std::unique_ptr<Command> Make##name##Command();
LINKPROBE_CLI_COMMANDS(LINKPROBE_CLI_DECLARE)
#undef LINKPROBE_CLI_DECLARE
}  // namespace linkprobe::cli

namespace {

namespace cli = linkprobe::cli;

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

std::vector<std::unique_ptr<cli::Command>> AllCommands() {
  std::vector<std::unique_ptr<cli::Command>> commands;
#define LINKPROBE_CLI_MAKE(name) commands.push_back(cli::Make##name##Command());
  LINKPROBE_CLI_COMMANDS(LINKPROBE_CLI_MAKE)
#undef LINKPROBE_CLI_MAKE
  return commands;
}

// A usage error from the parser; its text may hold the user's arguments, so it is escaped.
int ParseFailure(CLI::App& app, const CLI::ParseError& e) {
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
  cli::GlobalOptions options;
  try {
    CLI::App app(kDescription, "linkprobe-cli");
    app.set_version_flag("--version", "linkprobe-cli " LINKPROBE_VERSION);
    app.fallthrough();  // the global options are accepted after the subcommand as well
    app.require_subcommand(1);
    cli::AddGlobalOptions(app, options);
    const std::vector<std::unique_ptr<cli::Command>> commands = AllCommands();
    std::vector<CLI::App*> parsers;
    for (const auto& command : commands) {
      parsers.push_back(app.add_subcommand(command->name(), command->help()));
      command->AddOptions(*parsers.back());
    }
    // CLI11 reads the arguments from an argv: one of UTF-8 texts on every platform.
    std::vector<std::string> texts = cli::Utf8Arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& text : texts) utf8_argv.push_back(text.data());
    try {
      app.parse(static_cast<int>(utf8_argv.size()), utf8_argv.data());
    } catch (const CLI::ParseError& e) {
      return ParseFailure(app, e);
    }
    linkprobe::net::ProcessPacer().SetRate(options.rate);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (*parsers[i]) return commands[i]->Run(options);
    }
    return cli::kExitUsage;
  } catch (const std::exception& e) {
    return InternalError(options.json, e.what());
  } catch (...) {
    return InternalError(options.json, "unknown exception");
  }
}
