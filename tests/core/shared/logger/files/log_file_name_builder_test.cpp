/*
 * Checks how a log file gets its name and how an entry becomes a line. Some tests feed fixed
 * contexts and times to the name builder, others read the context through counting fakes to show
 * that the platform is asked once, and the last one runs an entry through the formatter and back
 * through the JSON reader.
 */
#include "core/shared/logger/files/jsonl_file_log_formatter.h"
#include "core/shared/logger/files/log_file_name_builder.h"
#include "core/shared/logger/files/platform_log_file_context_resolver.h"
#include "support/qstring_printers.h"

#include <QDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

TEST(LogFileNameBuilderTest, NameJoinsSanitisedPartsAndLocalTime) {
    const LogFileNameBuilder builder;
    const LogFileContext context{QStringLiteral("1.4.0+27"), QStringLiteral("PC #1 (lab)"), QStringLiteral("linux")};
    const DateTime time = DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811);
    // The + becomes _, and in PC #1 (lab) the space with # gives one underscore, the space with
    // the bracket another, and the one from the closing bracket is trimmed. The time is cut to
    // whole seconds, so 254 ms and 811 µs leave no trace.
    EXPECT_EQ(builder.build(context, time), QStringLiteral("1.4.0_27-PC_1_lab-linux-20260305_094107.log"));
    EXPECT_EQ(builder.build(context, time, 2), QStringLiteral("1.4.0_27-PC_1_lab-linux-20260305_094107_2.log"));
    // A UTC value names the file by the local wall time of the same instant.
    EXPECT_EQ(builder.build(context, time.toUtc()), builder.build(context, time));
}

TEST(LogFileNameBuilderTest, SanitisingKeepsSafeCharactersOnly) {
    // Other characters turn into underscores, runs of them shrink to one and those at the ends go;
    // if nothing is left, the result is unknown. The input is decoded from UTF-8 first, so ü
    // counts as one character.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "unknown"},
        {"PC #1 (lab)", "PC_1_lab"},
        {"___", "unknown"},
        {"#%&", "unknown"},
        {"a__b", "a_b"},
        {"_a_", "a"},
        {"v1.2-rc_3", "v1.2-rc_3"},
        {"../etc/passwd", ".._etc_passwd"},
        {"Büro-Rechner", "B_ro-Rechner"},
        {"a\\b/c:d", "a_b_c_d"},
        {"windows", "windows"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogFileNameBuilder::sanitize(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(LogFileNameBuilderTest, FilePathUsesThePlatformSeparator) {
    const QString path = logFilePath(QStringLiteral("/tmp/logs"), QStringLiteral("a.log"));
    EXPECT_EQ(path, QDir::toNativeSeparators(QStringLiteral("/tmp/logs/a.log")));
}

class CountingDeviceInfo final : public DeviceInfoService {
public:
    explicit CountingDeviceInfo(bool fail) : m_fail(fail) {}
    DeviceInfo read() override {
        // Counted before the throw, so a failed attempt shows up as well.
        ++reads;
        if (m_fail) {
            throw std::runtime_error("no host name");
        }
        DeviceInfo info;
        info.computerName = QStringLiteral("PC #1 (lab)");
        return info;
    }
    int reads = 0;

private:
    bool m_fail;
};

class CountingPackageInfo final : public PackageInfoProvider {
public:
    PackageInfo read() override {
        ++reads;
        return PackageInfo{QStringLiteral("Tovrin"), QStringLiteral("1.4.0"), QStringLiteral("27")};
    }
    int reads = 0;
};

TEST(LogFileNameBuilderTest, ContextIsReadFromThePlatformOnceAndKept) {
    auto device = std::make_shared<CountingDeviceInfo>(false);
    auto package = std::make_shared<CountingPackageInfo>();
    PlatformLogFileContextResolver resolver(device, package);
    const LogFileContext context = resolver.resolve();
    // The context keeps the raw texts; PC_1_lab only arises when the builder sanitises them.
    EXPECT_EQ(context, (LogFileContext{QStringLiteral("1.4.0+27"), QStringLiteral("PC #1 (lab)"), platformName()}));
    EXPECT_EQ(context.platform, QStringLiteral("linux"));
    EXPECT_EQ(resolver.resolve(), context);
    EXPECT_EQ(device->reads, 1);
    EXPECT_EQ(package->reads, 1);
}

TEST(LogFileNameBuilderTest, UnreadableComputerNameGivesUnknownDevice) {
    auto device = std::make_shared<CountingDeviceInfo>(true);
    PlatformLogFileContextResolver resolver(device, std::make_shared<CountingPackageInfo>());
    EXPECT_EQ(resolver.resolve().device, QStringLiteral("unknown_device"));
    EXPECT_EQ(resolver.resolve().device, QStringLiteral("unknown_device"));
    // The fallback is kept like a real name, so the failing read isn't tried again.
    EXPECT_EQ(device->reads, 1);
}

TEST(LogFileNameBuilderTest, FormatterWritesTheEntryAsOneCompactJsonLine) {
    LogEntry entry;
    entry.id = QStringLiteral("id-1");
    entry.timestamp = DateTime::local(2026, 3, 5, 9, 41, 7, 254);
    entry.level = LogLevel::warning;
    entry.message = QStringLiteral("line one\nline two \u00e9");
    const JsonlFileLogFormatter formatter;
    const QString line = formatter.format(entry);
    // The line break in the message has to be escaped, as the file format relies on one record per
    // line.
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    EXPECT_TRUE(
        line.startsWith(QStringLiteral(R"({"id":"id-1","timestamp":"2026-03-05T09:41:07.254","level":"warning",)")))
        << line.toStdString();
    EXPECT_EQ(formatter.formatUtf8(entry), line.toUtf8());
    EXPECT_EQ(LogEntry::fromJson(parseJson(line)), entry);
}

} // namespace
} // namespace tovrin
