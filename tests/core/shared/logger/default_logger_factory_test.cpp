/*
 * Runs the logger factory against a platform made of fakes and checks what it leaves behind:
 * services in the registry, files on disk, lines on standard error and console sinks. The fixture
 * hands out the platform and collects the error lines, while each test picks the support folder,
 * since that choice decides between normal files, a temporary folder and no files. Initialisation
 * is a coroutine and has to be awaited before the registry is read. The facade and the console
 * sinks are shared by the whole process, so they are reset after each fixture test. The last test
 * calls the console decision directly and needs no pipeline.
 */
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/default_logger_factory.h"
#include "core/shared/logger/export/log_export_service.h"
#include "core/shared/logger/export/unavailable_log_exporter.h"
#include "core/shared/logger/files/log_file_store.h"
#include "core/shared/logger/logging_navigator_observer.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/shared/logger/session/session_lifecycle_marker.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace tovrin {
namespace {

// The device name holds spaces, a hash sign and brackets on purpose, so that the session file's
// name shows how such characters are replaced.
class FactoryDeviceInfo final : public DeviceInfoService {
public:
    DeviceInfo read() override {
        return DeviceInfo{QStringLiteral("PC #1 (lab)"), QStringLiteral("Linux"), QStringLiteral("Debian 12"),
                          QStringLiteral("6.1.0"), QStringLiteral("machine-7")};
    }
};

// Version and build number come back joined as 1.4.0_27 at the head of the session file's name.
class FactoryPackageInfo final : public PackageInfoProvider {
public:
    PackageInfo read() override {
        return PackageInfo{QStringLiteral("Tovrin"), QStringLiteral("1.4.0"), QStringLiteral("27")};
    }
};

class NoShareSheet final : public ShareSheet {
public:
    // Answers at once as if the sheet had been closed, and leaves the files it is given alone.
    QCoro::Task<ShareResult> shareFiles(QStringList, QString) override { co_return ShareResult::dismissed; }
};

// Builds the pipeline over a test folder and a registry of its own; the facade is put back afterwards.
class DefaultLoggerFactoryTest : public ::testing::Test {
protected:
    // Both objects outlive the fixture, so an installed logger or a leftover sink would reach into
    // the next test.
    void TearDown() override {
        AppLogger::uninstall();
        ConsoleLogger::instance().setSinks({});
    }

    // The support folder is passed as a function, so a test can answer with a path, a blocked path
    // or none at all. The result refers back to the fixture through its error callback and must
    // not be used after it.
    DefaultLoggerFactory::Platform platform(std::function<std::optional<QString>()> supportDir) {
        DefaultLoggerFactory::Platform p;
        p.applicationSupportDir = std::move(supportDir);
        p.deviceInfo = std::make_shared<FactoryDeviceInfo>();
        p.packageInfo = std::make_shared<FactoryPackageInfo>();
        p.scheduler = m_scheduler;
        // The clock belongs to the fake scheduler, so the pipeline and a test that computes file
        // ages share one idea of now.
        p.clock = m_scheduler->wallClock();
        p.shareSheet = std::make_shared<NoShareSheet>();
        p.standardError = [this](const QString& line) { m_standardError << line; };
        p.temporaryRoot = m_temporaryRoot;
        return p;
    }

    // Gives full paths of the log files directly in the folder. Subfolders are not searched, and a
    // folder that does not exist gives an empty list.
    static QStringList logFiles(const QString& folder) {
        QStringList files;
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            files << QDir(folder).filePath(name);
        }
        return files;
    }

    std::shared_ptr<test::FakeScheduler> m_scheduler = std::make_shared<test::FakeScheduler>();
    // googletest builds a new fixture for each test, so no registration carries over from one to
    // the next.
    ServiceLocator m_locator;
    QStringList m_standardError;
    // The sweep for old share folders works on this root, which keeps it away from the machine's
    // real temporary folder.
    QString m_temporaryRoot = test::makeTestSubdir(QStringLiteral("tmp"));
};

TEST_F(DefaultLoggerFactoryTest, BuildsThePipelineAndOpensTheSessionFileWithItsContext) {
    const QString support = test::makeTestSubdir(QStringLiteral("support"));
    test::await(DefaultLoggerFactory().initialize(
        LoggerConfigData::dev(), platform([support]() -> std::optional<QString> { return support; }), &m_locator));
    // The failure path reports here, so an empty list shows that the file pipeline came up; the
    // collected lines are printed if it did not.
    EXPECT_TRUE(m_standardError.isEmpty()) << m_standardError.join(QLatin1Char('\n')).toStdString();
    ASSERT_NE(AppLogger::coreLogger(), nullptr);
    for (const bool registered :
         {m_locator.isRegistered<BreadcrumbBuffer>(), m_locator.isRegistered<LoggingNavigatorObserver>(),
          m_locator.isRegistered<LogSessionContext>(), m_locator.isRegistered<LogHistory>(),
          m_locator.isRegistered<LogFileStore>(), m_locator.isRegistered<LogFileWriter>(),
          m_locator.isRegistered<LogExportService>(), m_locator.isRegistered<SessionLifecycleMarker>()}) {
        EXPECT_TRUE(registered);
    }
    const auto context = m_locator.get<LogSessionContext>();
    EXPECT_TRUE(context->sessionId.startsWith(QStringLiteral("sess-")));
    EXPECT_EQ(context->platform, platformName());
    // The flavour reads prod even though the configuration passed in is the dev one.
    EXPECT_EQ(context->envFlavor, QStringLiteral("prod"));

    const QString folder = QDir(support).filePath(QStringLiteral("diagnostic_logs"));
    const QStringList files = logFiles(folder);
    ASSERT_EQ(files.size(), 1);
    // In "PC #1 (lab)" each run of unsuitable characters becomes one underscore and the one at the
    // end is dropped, which gives PC_1_lab.
    EXPECT_TRUE(QFileInfo(files.first())
                    .fileName()
                    .startsWith(QStringLiteral("1.4.0_27-PC_1_lab-") + platformName() + QLatin1Char('-')));
    // The file is read straight from disk below, so what the writer still holds has to be written
    // out first.
    test::await(m_locator.get<LogFileWriter>()->flush());
    const QList<QByteArray> lines = test::readFileBytes(files.first()).split('\n');
    const Json first = parseJson(lines.first());
    EXPECT_EQ(first["message"], "Session started");
    EXPECT_EQ(first["tag"], "Session");
    EXPECT_EQ(first["sessionId"], context->sessionId.toStdString());
    EXPECT_EQ(first["data"], context->toMap());
    // The marker lies in the support folder itself, beside the log folder and not in it.
    EXPECT_TRUE(QFile::exists(QDir(support).filePath(QStringLiteral(".session_active"))));

    // The history has the same line, tagged.
    EXPECT_EQ(m_locator.get<LogHistory>()->records().first().message, QStringLiteral("[Session] Session started"));
}

// Share folders a crash left are removed at start once a day old; a young one may be another
// instance's share in progress and stays, as does anything else in the temporary folder.
TEST_F(DefaultLoggerFactoryTest, AStartRemovesShareFoldersACrashLeftBehind) {
    const DateTime now = m_scheduler->wallClock()->now();
    // Two folders carry a share prefix and are 25 and 72 hours old, so they go. The one aged 1
    // hour stays for its age, and the unrelated one stays for its name although it is 72 hours
    // old.
    const std::pair<const char*, int> folders[] = {{"velk_log_export_old001", 25},
                                                   {"velk_diagnostics_old002", 72},
                                                   {"velk_log_export_new003", 1},
                                                   {"unrelated_folder", 72}};
    for (const auto& [name, ageHours] : folders) {
        const QString path = QDir(m_temporaryRoot).filePath(QString::fromLatin1(name));
        // The file is written before the time is set, because creating an entry in a folder renews
        // the folder's own modification time. It also means that the removal has to cope with a
        // folder that is not empty.
        test::writeTextFile(QDir(path).filePath(QStringLiteral("file.txt")), "x");
        const auto changed = std::chrono::sys_time<std::chrono::microseconds>(
            std::chrono::microseconds(now.subtract(std::chrono::hours(ageHours)).microsecondsSinceEpoch()));
        // The file clock may count from another epoch than the system clock, hence the conversion.
        std::filesystem::last_write_time(std::filesystem::path(path.toStdString()),
                                         std::chrono::file_clock::from_sys(changed));
    }
    const QString support = test::makeTestSubdir(QStringLiteral("support"));
    test::await(DefaultLoggerFactory().initialize(
        LoggerConfigData::dev(), platform([support]() -> std::optional<QString> { return support; }), &m_locator));
    EXPECT_EQ(QDir(m_temporaryRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("unrelated_folder"), QStringLiteral("velk_log_export_new003")}));
}

TEST_F(DefaultLoggerFactoryTest, WithoutASupportFolderTheFilesGoToAFreshTemporaryFolder) {
    test::await(DefaultLoggerFactory().initialize(
        LoggerConfigData::dev(), platform([]() -> std::optional<QString> { return std::nullopt; }), &m_locator));
    EXPECT_TRUE(m_standardError.isEmpty()) << m_standardError.join(QLatin1Char('\n')).toStdString();
    const QString current = m_locator.get<LogFileWriter>()->currentFilePath().value_or(QString());
    const QDir logFolder = QFileInfo(current).dir();
    EXPECT_EQ(logFolder.dirName(), QStringLiteral("diagnostic_logs"));
    QDir base = logFolder;
    base.cdUp();
    EXPECT_TRUE(base.dirName().startsWith(QStringLiteral("velk_logs_")));
    // This fallback lies directly in the system's temporary folder, not in the temporary root the
    // platform names.
    EXPECT_EQ(base.absolutePath(), QDir(QDir::tempPath()).absoluteFilePath(base.dirName()));
    // The writer is closed first because some systems refuse to delete a file that is open. The
    // folder is outside the test's own one, so the test removes it itself.
    test::await(m_locator.get<LogFileWriter>()->close());
    base.removeRecursively();
}

TEST_F(DefaultLoggerFactoryTest, WhenTheLogFolderCannotBeMadeTheProgramGoesOnWithoutFiles) {
    // A plain file where the support folder should be: nothing can be created below it.
    const QString blocked = QDir(test::testDir()).filePath(QStringLiteral("blocked"));
    test::writeTextFile(blocked, "not a folder");
    test::await(DefaultLoggerFactory().initialize(
        LoggerConfigData::dev(), platform([blocked]() -> std::optional<QString> { return blocked; }), &m_locator));
    ASSERT_GE(m_standardError.size(), 1);
    EXPECT_TRUE(m_standardError.first().startsWith(QStringLiteral("[logger_factory] file pipeline unavailable: ")));
    EXPECT_FALSE(m_locator.isRegistered<LogFileWriter>());
    EXPECT_FALSE(m_locator.isRegistered<LogFileStore>());
    EXPECT_TRUE(m_locator.isRegistered<LogHistory>());
    // An export service is registered even without files, so code that asks for one still gets an
    // object.
    EXPECT_NE(std::dynamic_pointer_cast<UnavailableLogExporter>(m_locator.get<LogExportService>()), nullptr);
    ASSERT_NE(AppLogger::coreLogger(), nullptr);
    // Logging still works: console and history.
    AppLogger::tag(QStringLiteral("Probe"))->i(QStringLiteral("still here"));
    EXPECT_EQ(m_locator.get<LogHistory>()->records().last().message, QStringLiteral("[Probe] still here"));
}

// Console lines are for a developer at a terminal; the variable turns them on (or off) anywhere.
TEST_F(DefaultLoggerFactoryTest, TheConsoleIsOnlyForATerminalUnlessTheVariableAsks) {
    struct Case {
        const char* label;
        bool terminal;
        std::optional<QByteArray> variable;
        bool console;
    };
    const Case cases[] = {
        {"terminal", true, std::nullopt, true},       {"pipe", false, std::nullopt, false},
        {"pipe, asked on", false, "1", true},         {"terminal, asked off", true, "0", false},
        {"pipe, unknown value", false, "yes", false},
    };
    const QString support = test::makeTestSubdir(QStringLiteral("support"));
    // Whether the variable was set is kept apart from its value: qgetenv gives an empty array both
    // for an unset and for an empty variable, and the two are restored differently.
    const bool hadVariable = qEnvironmentVariableIsSet(kLogConsoleVariable);
    const QByteArray previous = qgetenv(kLogConsoleVariable);
    for (const Case& c : cases) {
        if (c.variable) {
            qputenv(kLogConsoleVariable, *c.variable);
        } else {
            qunsetenv(kLogConsoleVariable);
        }
        // Each case gets its own registry, as a shared one would still hold the services of the
        // case before.
        ServiceLocator locator;
        DefaultLoggerFactory::Platform p = platform([support]() -> std::optional<QString> { return support; });
        p.standardErrorIsTerminal = [terminal = c.terminal] { return terminal; };
        test::await(DefaultLoggerFactory().initialize(LoggerConfigData::dev(), p, &locator));
        EXPECT_EQ(ConsoleLogger::instance().sinks().size(), c.console ? 1U : 0U) << c.label;
        // Without this reset a sink added by one case would be counted in the next.
        AppLogger::uninstall();
        ConsoleLogger::instance().setSinks({});
    }
    if (hadVariable) {
        qputenv(kLogConsoleVariable, previous);
    } else {
        qunsetenv(kLogConsoleVariable);
    }
}

// Only 1 and 0 decide by themselves, and surrounding white space does not matter. An empty or
// unknown value leaves the answer to the terminal flag, so "other" gives true here while "yes" on
// a pipe gave false above.
TEST(ConsoleLoggingWantedTest, TheVariableWinsOverTheTerminal) {
    EXPECT_TRUE(consoleLoggingWanted(true, QByteArray()));
    EXPECT_FALSE(consoleLoggingWanted(false, QByteArray()));
    EXPECT_TRUE(consoleLoggingWanted(false, "1"));
    EXPECT_TRUE(consoleLoggingWanted(false, " 1\n"));
    EXPECT_FALSE(consoleLoggingWanted(true, "0"));
    EXPECT_TRUE(consoleLoggingWanted(true, "other"));
}

} // namespace
} // namespace tovrin
