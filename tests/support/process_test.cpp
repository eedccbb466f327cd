// The process runner that every tier starts its programs with: input, output, terminals,
// lines, and above all that a deadline ends a child together with what it started.
#include "testkit/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "tests/support/files.h"
#include "tests/support/wait_for.h"

namespace linkprobe::support {
namespace {

using namespace std::chrono_literals;

// Exercises the process runner with short shell scripts whose output and ending are known.
// One-shot cases go through Shell and check the ProcessResult; the others hold a Process, start
// it, wait for a line that shows the script is ready, and then wait, stop it or let it go out of
// scope. Alive asks the system itself about a pid, so a kill is confirmed independently of what
// the runner reports.
ProcessResult Shell(const std::string& script, ProcessOptions options = {},
                    std::chrono::milliseconds timeout = 20s) {
  return RunProcess({"/bin/sh", "-c", script}, options, timeout);
}

// Whether `pid` runs: it exists and is not a zombie waiting for its parent.
bool Alive(pid_t pid) {
  // Signal 0 only tests for existence, and a zombie still passes, hence the look at its state
  // below.
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  // The line reads like "123 (sleep) S 1", with the state two characters after the parenthesis.
  // The last one is searched for because a program name may contain ')' itself. If the process has
  // gone in the meantime, the text is empty and the answer is false.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(Process, StdinTextIsReadAndOutputAndExitCodeComeBack) {
  ProcessOptions options;
  options.stdin_text = "first\nsecond\n";
  const ProcessResult r = Shell("cat; echo oops >&2; exit 3", options);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.ExitedWith(3));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "first\nsecond\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(Process, WithoutInputTheChildReadsNothingAndASignalIsReported) {
  // With no input given, cat must meet end of file at once, or the script would never reach the
  // kill. $$ is the shell's own pid.
  const ProcessResult r = Shell("cat; kill -TERM $$");
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGTERM);
  // The shell's convention for a death by signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(r.exit_code, 128 + SIGTERM);
  EXPECT_EQ(r.out, "");
}

TEST(Process, OutputToFilesAndEnvironment) {
  const TempDir dir;
  ASSERT_TRUE(dir.valid());
  ProcessOptions options;
  options.out = Output::File((dir / "out.txt").string());
  options.err = Output::File("/dev/null");
  options.set_env = {{"LP_SUPPORT_SET", "here"}};
  options.unset_env = {"HOME"};
  // ${HOME-unset} gives "unset" only if the variable is absent; an empty HOME would print nothing.
  const ProcessResult r = Shell("echo \"$LP_SUPPORT_SET ${HOME-unset}\"; echo hidden >&2", options);
  EXPECT_TRUE(r.ExitedWith(0)) << r.error;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadTextFile(dir / "out.txt"), "here unset\n");
}

TEST(Process, AMissingProgramDoesNotStart) {
  const ProcessResult r = RunProcess({"/nonexistent/linkprobe-program"}, {}, 5s);
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("/nonexistent/linkprobe-program"), std::string::npos) << r.error;
}

TEST(Process, TheDeadlineKillsTheChildAndWhatItStarted) {
  Process process;
  // $! is the pid of the background sleep, and `wait` keeps the shell running as its parent.
  ASSERT_TRUE(process.Start({"/bin/sh", "-c", "sleep 60 & echo started $!; wait"}));
  const auto grandchild = process.WaitForLine("started ", 10s);
  ASSERT_TRUE(grandchild);
  const pid_t sleeper = std::stoi(*grandchild);
  // Proves the sleep was running, so that its absence later means something.
  ASSERT_TRUE(Alive(sleeper));
  const ProcessResult r = process.Wait(200ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  // The sleep is the shell's child, not this test's, so its end is polled for rather than waited
  // on.
  EXPECT_TRUE(WaitFor([&] { return !Alive(sleeper); }, 5s)) << "sleep " << sleeper << " survived";
}

TEST(Process, GoingOutOfScopeEndsTheChild) {
  pid_t pid = -1;
  {
    Process process;
    // exec puts sleep in the shell's place under the same pid, so the pid saved below is that of
    // the sleep.
    ASSERT_TRUE(process.Start({"/bin/sh", "-c", "echo up; exec sleep 60"}));
    ASSERT_TRUE(process.WaitForLine("up", 10s));
    pid = process.pid();
  }
  EXPECT_FALSE(Alive(pid));  // killed and reaped, not a zombie
}

TEST(Process, WaitForLineSkipsOtherLinesAndEndsWithTheOutput) {
  Process process;
  ASSERT_TRUE(process.Start({"/bin/sh", "-c", "echo noise; echo 'listening udp 1.2.3.4:99'"}));
  EXPECT_EQ(process.WaitForLine("listening udp ", 10s), "1.2.3.4:99");
  EXPECT_EQ(process.WaitForLine("http ", 10s), std::nullopt);  // ended without one
  EXPECT_TRUE(process.Wait(10s).ExitedWith(0));
}

TEST(Process, StopSendsTheSignal) {
  Process process;
  // The shell runs a trap only after its current foreground command ends, so short sleeps keep the
  // reaction quick.
  ASSERT_TRUE(process.Start({"/bin/sh", "-c",
                             "trap 'echo bye; exit 5' TERM; echo up; "
                             "while :; do sleep 0.05; done"}));
  // "up" is printed after the trap is set. A signal sent earlier could kill the shell before it
  // can exit with 5.
  ASSERT_TRUE(process.WaitForLine("up", 10s));
  const ProcessResult r = process.Stop(SIGTERM, 10s);
  EXPECT_TRUE(r.ExitedWith(5));
  // Lines already seen by WaitForLine are still part of the collected output.
  EXPECT_EQ(r.out, "up\nbye\n");
}

TEST(Process, AnswersArePromptedOnATerminal) {
  ProcessOptions options;
  options.terminal = true;
  options.answers = {{"Name: ", "ada"}, {"Again: ", "lovelace"}};
  const ProcessResult r = Shell(
      "[ -t 0 ] && [ -t 1 ] || exit 9; printf 'Name: '; read a; printf 'Again: '; read b; "
      "echo \"got $a $b\"",
      options);
  EXPECT_TRUE(r.ExitedWith(0)) << r.out;
  // Searched for rather than compared whole, since the terminal output holds the prompts too.
  EXPECT_NE(r.out.find("got ada lovelace"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace linkprobe::support
