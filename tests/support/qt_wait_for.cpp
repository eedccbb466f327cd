// WaitFor with the Qt event loop running between the checks.
#include "tests/support/qt_wait_for.h"

#include <QCoreApplication>
#include <QTest>

#include "tests/support/wait_for.h"

namespace linkprobe::support::qt {

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  return support::WaitFor(done, std::chrono::milliseconds(timeout_ms), [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  });
}

}  // namespace linkprobe::support::qt
