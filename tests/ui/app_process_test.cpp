// The linkprobe program as a process: what it refuses at start-up, and that every way the
// demo ends stops its simulated bridges and leaves no fleet file (it holds their passwords).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <optional>

namespace {

const QString kBinDir = QStringLiteral(LINKPROBE_BIN_DIR);

// What /proc says about one process: its parent, its name, its state and when it started
// (so that a reused process id is not mistaken for it).
struct ProcStat {
  qint64 pid = 0;
  qint64 ppid = 0;
  QByteArray comm;
  char state = '?';
  QByteArray start_time;
};

std::optional<ProcStat> ReadStat(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = file.read(4096);
  // "pid (comm) state ppid ..."; comm may hold spaces and parentheses, so split at the last ')'.
  const qsizetype open = line.indexOf('(');
  const qsizetype close = line.lastIndexOf(')');
  if (open < 0 || close < open) return std::nullopt;
  const QList<QByteArray> rest = line.mid(close + 2).split(' ');
  if (rest.size() < 20) return std::nullopt;
  ProcStat stat;
  stat.pid = pid;
  stat.comm = line.mid(open + 1, close - open - 1);
  stat.state = rest[0].isEmpty() ? '?' : rest[0][0];
  stat.ppid = rest[1].toLongLong();
  stat.start_time = rest[19];  // field 22 of the line
  return stat;
}

std::optional<ProcStat> ChildNamed(qint64 parent, const QByteArray& comm) {
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
  for (const QString& entry : entries) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    const std::optional<ProcStat> stat = ReadStat(pid);
    if (stat && stat->ppid == parent && stat->comm == comm) return stat;
  }
  return std::nullopt;
}

// Whether `process` still runs (a zombie waiting for its parent has ended).
bool StillRuns(const ProcStat& process) {
  const std::optional<ProcStat> now = ReadStat(process.pid);
  return now && now->start_time == process.start_time && now->state != 'Z';
}

bool WaitUntilGone(const ProcStat& process, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (StillRuns(process)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

QStringList FleetFiles(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("linkprobe-demo-*")}, QDir::Files | QDir::Hidden);
}

// One run of the program with its own working directory and temporary folder.
class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_dir_.isValid());
    ASSERT_TRUE(temp_dir_.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), temp_dir_.path());
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(work_dir_.path());
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
    // A simulator the program failed to stop is ended here, by its id, so it cannot linger.
    if (sim_ && StillRuns(*sim_)) ::kill(static_cast<pid_t>(sim_->pid), SIGKILL);
  }

  void Start(const QString& program, const QStringList& arguments) {
    process_.start(program, arguments);
    ASSERT_TRUE(process_.waitForStarted(5000)) << process_.errorString().toStdString();
  }
  // Reads standard output until `text` has appeared; false when the program ends first or
  // the deadline passes.
  bool WaitForOutput(const QByteArray& text, int timeout_ms = 10000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!stdout_.contains(text)) {
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
      stdout_ += process_.readAllStandardOutput();
    }
    return true;
  }
  // Waits for the end; a program that does not end is killed and reported.
  bool WaitForEnd(int timeout_ms = 10000) {
    if (process_.waitForFinished(timeout_ms)) return true;
    process_.kill();
    process_.waitForFinished(5000);
    return false;
  }
  QString StdErr() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

  QTemporaryDir work_dir_;
  QTemporaryDir temp_dir_;
  QProcess process_;
  QByteArray stdout_;
  std::optional<ProcStat> sim_;
};

TEST_F(AppProcessTest, ALanguageOtherThanZhOrEnIsABadOption) {
  for (const QStringList& arguments : {QStringList{QStringLiteral("--lang"), QStringLiteral("fr")},
                                       QStringList{QStringLiteral("--lang"), QStringLiteral("")},
                                       QStringList{QStringLiteral("--lang")}}) {
    Start(kBinDir + QStringLiteral("/linkprobe"), arguments);
    ASSERT_TRUE(WaitForEnd()) << "the dialog started";
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 2) << arguments.join(QLatin1Char(' ')).toStdString();
    const QString error = StdErr();
    EXPECT_TRUE(error.contains(QStringLiteral("--lang"))) << error.toStdString();
  }
}

// Without any display the program still answers --help and refuses a bad option: the options
// are read before the toolkit starts (which would abort without a display).
TEST_F(AppProcessTest, HelpAndBadOptionsNeedNoDisplay) {
  const struct {
    QStringList arguments;
    int exit_code;
    const char* stdout_has;  // nullptr: nothing on standard output
    const char* stderr_has;
  } cases[] = {
      {{QStringLiteral("--help")}, 0, "usage: linkprobe", nullptr},
      {{QStringLiteral("--bogus")}, 2, nullptr, "unknown option: --bogus"},
      {{QStringLiteral("--local-port"), QStringLiteral("+80")}, 2, nullptr, "not a port"},
      {{QStringLiteral("--interface"), QStringLiteral("lp-none0")}, 2, nullptr, "lp-none0"},
  };
  for (const auto& c : cases) {
    const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
    QProcessEnvironment env = process_.processEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      env.remove(QString::fromLatin1(name));
    }
    process_.setProcessEnvironment(env);
    Start(kBinDir + QStringLiteral("/linkprobe"), c.arguments);
    ASSERT_TRUE(WaitForEnd()) << what;
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(process_.exitCode(), c.exit_code) << what;
    const QByteArray out = process_.readAllStandardOutput();
    const QString error = StdErr();
    if (c.stdout_has != nullptr) {
      EXPECT_TRUE(out.contains(c.stdout_has)) << what << ": " << out.toStdString();
    } else {
      EXPECT_TRUE(out.isEmpty()) << what << ": " << out.toStdString();
    }
    if (c.stderr_has != nullptr) {
      EXPECT_TRUE(error.contains(QString::fromUtf8(c.stderr_has)))
          << what << ": " << error.toStdString();
      EXPECT_TRUE(error.contains(QStringLiteral("usage: linkprobe"))) << what;
    }
  }
}

TEST_F(AppProcessTest, AnInterfaceThatDoesNotExistIsRefusedAtStartUp) {
  Start(kBinDir + QStringLiteral("/linkprobe"),
        {QStringLiteral("--interface"), QStringLiteral("lp-none0"), QStringLiteral("--broadcast"),
         QStringLiteral("127.255.255.255"), QStringLiteral("--local-port"), QStringLiteral("0")});
  ASSERT_TRUE(WaitForEnd()) << "the dialog started";
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 2);
  EXPECT_TRUE(StdErr().contains(QStringLiteral("lp-none0")));
}

struct EndCase {
  const char* name;
  QStringList extra_arguments;
  int signal;     // sent once the demo is up; 0: none, the program ends by itself
  int exit_code;  // -1: killed, no exit code
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class DemoEndTest : public AppProcessTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DemoEndTest, StopsTheBridgesAndRemovesTheFleetFile) {
  const EndCase& c = GetParam();
  QStringList arguments{QStringLiteral("--demo")};
  arguments += c.extra_arguments;
  arguments.replaceInStrings(QStringLiteral("WORK"), work_dir_.path());
  Start(kBinDir + QStringLiteral("/linkprobe"), arguments);
  // The bridges are listed once the simulator runs; the dialog comes up right after.
  ASSERT_TRUE(WaitForOutput("alias:")) << stdout_.toStdString() << StdErr().toStdString();
  sim_ = ChildNamed(process_.processId(), "linkprobe-sim");
  ASSERT_TRUE(sim_.has_value()) << "no simulator child";

  if (c.signal != 0) ::kill(static_cast<pid_t>(process_.processId()), c.signal);
  ASSERT_TRUE(WaitForEnd()) << "still running";
  if (c.exit_code < 0) {
    EXPECT_EQ(process_.exitStatus(), QProcess::CrashExit);
  } else {
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << StdErr().toStdString();
    EXPECT_EQ(process_.exitCode(), c.exit_code);
  }
  if (c.signal == 0) {
    EXPECT_TRUE(QFile::exists(work_dir_.path() + QStringLiteral("/s.png")));
  }
  EXPECT_TRUE(WaitUntilGone(*sim_, 5000)) << "the simulator outlived the program";
  EXPECT_TRUE(FleetFiles(temp_dir_.path()).isEmpty())
      << FleetFiles(temp_dir_.path()).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DemoEndTest,
    ::testing::Values(
        EndCase{"Sigterm", {}, SIGTERM, 128 + SIGTERM}, EndCase{"Sigint", {}, SIGINT, 128 + SIGINT},
        EndCase{"Sighup", {}, SIGHUP, 128 + SIGHUP},
        // Killed outright: the simulator goes with it, and the file was gone already.
        EndCase{"Sigkill", {}, SIGKILL, -1},
        // The screenshot run closes the dialog itself once the bridge's record is shown; its
        // endpoint is bound to an interface the host has (the bridge answers through it).
        EndCase{"ClosedByTheDialog",
                {QStringLiteral("1"), QStringLiteral("--interface"), QStringLiteral("lo"),
                 QStringLiteral("--screenshot"), QStringLiteral("WORK/s.png")},
                0,
                0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppProcessTest, ASimulatorThatFailsToStartLeavesNoFleetFile) {
  // The program next to a "simulator" that ends without reporting its port.
  const QString bin = work_dir_.path() + QStringLiteral("/bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  ASSERT_TRUE(
      QFile::copy(kBinDir + QStringLiteral("/linkprobe"), bin + QStringLiteral("/linkprobe")));
  QFile sim(bin + QStringLiteral("/linkprobe-sim"));
  ASSERT_TRUE(sim.open(QIODevice::WriteOnly));
  sim.write("#!/bin/sh\nexit 3\n");
  sim.close();
  ASSERT_TRUE(sim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  Start(bin + QStringLiteral("/linkprobe"), {QStringLiteral("--demo")});
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 1);
  EXPECT_TRUE(StdErr().contains(QStringLiteral("demo:")));
  EXPECT_TRUE(FleetFiles(temp_dir_.path()).isEmpty())
      << FleetFiles(temp_dir_.path()).join(' ').toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
