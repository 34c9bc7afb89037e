// Leaks on purpose, to prove the sanitizer build still reports a leak of ours made in a call queued
// to the event loop. Qt's frames are on that allocation's stack, so a suppression that names a whole
// Qt library (or the loop's dispatch) would hide it, and with it every such leak of the application.

#include <QCoreApplication>
#include <QMetaObject>

namespace {
// An odd size, so the test can tell this leak's report from any other (see CMakeLists.txt).
struct PlantedLeak {
    char bytes[1237] = {};
};
static_assert(sizeof(PlantedLeak) == 1237);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const auto leakAndQuit = [] {
        // Written through a volatile local so the allocation is neither elided nor left reachable.
        [[maybe_unused]] PlantedLeak* volatile lost = new PlantedLeak;
        lost = nullptr;
        QCoreApplication::quit();
    };
    QMetaObject::invokeMethod(&application, leakAndQuit, Qt::QueuedConnection);
    return application.exec();
}
