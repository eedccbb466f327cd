// The linkprobe program as a process: what it refuses at start-up.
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
};

TEST_F(AppProcessTest, AnInterfaceThatDoesNotExistIsRefusedAtStartUp) {
  Start(kBinDir + QStringLiteral("/linkprobe"),
        {QStringLiteral("--interface"), QStringLiteral("lp-none0"), QStringLiteral("--broadcast"),
         QStringLiteral("127.255.255.255"), QStringLiteral("--local-port"), QStringLiteral("0")});
  ASSERT_TRUE(WaitForEnd()) << "the dialog started";
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 2);
  EXPECT_TRUE(StdErr().contains(QStringLiteral("lp-none0")));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
