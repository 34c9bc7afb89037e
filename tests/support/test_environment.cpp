/*
 * Ties one temporary folder to each test through googletest's start and end events, with a single
 * static pointer as the shared state. The process environment has to be prepared before the Qt
 * application object exists, and install has to run before the tests do, since the listener it
 * appends makes and removes the folders.
 */
#include "support/test_environment.h"

#include "core/infrastructure/app/app_paths.h"
#include "core/util/translations.h"
#include "support/event_loop_helpers.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

namespace tovrin::test {

namespace {
std::unique_ptr<QTemporaryDir>& currentDir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
} // namespace

void prepareProcessEnvironment() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        const QString runtime = QDir::tempPath() + QStringLiteral("/tovrin-test-runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ::setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
    }
}

void TestEnvironment::install() {
    QStandardPaths::setTestModeEnabled(true);
    // A wait that runs past its deadline is recorded as a failure of the current test.
    setAwaitDeadlineReporter([](const std::string& message) { ADD_FAILURE() << message; });
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestEnvironment());
}

QString TestEnvironment::currentTestDir() {
    if (!currentDir()) {
        // Outside a test (static set-up): a folder that lives until the process ends.
        currentDir() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovrin-test-XXXXXX"));
    }
    return currentDir()->path();
}

void TestEnvironment::OnTestStart(const ::testing::TestInfo&) {
    // Assigning here deletes the folder held before, including one made outside a test, so paths
    // from static set-up do not outlast this point.
    currentDir() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovrin-test-XXXXXX"));
    AppPaths::setDataDirOverride(currentDir()->path());
    Translations::setEchoMode();
}

void TestEnvironment::OnTestEnd(const ::testing::TestInfo&) {
    // Let queued work of this test finish before its folder goes.
    drainEventLoop();
    // The override goes before the folder it names, so AppPaths is not left pointing at a deleted
    // folder.
    AppPaths::setDataDirOverride(std::nullopt);
    currentDir().reset();
}

} // namespace tovrin::test
