// Every program answers --version with its name and the project version, exits 0 and needs
// no display for it (the dialog answers before it opens one).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "linkprobe/version.h"
#include "testkit/process.h"

namespace {

using linkprobe::support::ProcessOptions;
using linkprobe::support::ProcessResult;
using linkprobe::support::RunProcess;

struct Program {
  const char* name;
  bool built;
};

void PrintTo(const Program& p, std::ostream* os) {
  *os << p.name;
}

class VersionTest : public ::testing::TestWithParam<Program> {};

TEST_P(VersionTest, PrintsItsNameAndTheProjectVersion) {
  const Program& program = GetParam();
  if (!program.built) GTEST_SKIP() << program.name << " is not part of this build";
  ProcessOptions options;
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  const ProcessResult result =
      RunProcess({std::string(LINKPROBE_BIN_DIR) + "/" + program.name, "--version"}, options,
                 std::chrono::seconds(10));
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_TRUE(result.ExitedWith(0)) << result.exit_code << " " << result.err;
  EXPECT_EQ(result.out, std::string(program.name) + " " LINKPROBE_VERSION "\n");
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionTest,
                         ::testing::Values(Program{"linkprobe", LINKPROBE_WITH_UI},
                                           Program{"linkprobe-cli", true},
                                           Program{"linkprobe-sim", true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
