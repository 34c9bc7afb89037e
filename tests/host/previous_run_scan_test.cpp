// The look at the previous run's end: which line it appends for what the journal holds, and when it
// does not look at all.
#include "platform/linux/sd_journal_reader.h"
#include "previous_run_scan.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace tovrin::host {
namespace {

// The boot the scan is told it runs in. A marker with the same id comes from this boot, one with
// "another" from an earlier boot.
constexpr const char* kScanBootId = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";
// 2026-03-07T09:05:01.000Z in microseconds.
constexpr std::int64_t kScanLastSeenUs = 1'772'874'301'000'000;

// Returns the findings a test has set, whatever the query, and keeps the last query. An empty
// `asked` afterwards proves that the journal was not consulted at all.
class ScriptedJournal final : public JournalReader {
public:
    JournalFindings findings;
    std::optional<JournalQuery> asked;

    JournalFindings find(const JournalQuery& query) override {
        asked = query;
        return findings;
    }
};

// `lastSeenAt` has to stay the same instant as kScanLastSeenUs, because the expected windows are
// computed from that constant. `extra` is pasted in before the closing brace, so it must bring its
// own leading comma, as ",\"ended\":\"user-quit\"" does.
QByteArray scanMarker(std::int64_t pid, const char* bootId, const char* extra = "") {
    return QByteArray("{\"sessionId\":\"s1\",\"startedAt\":\"2026-03-07T09:00:01.000Z\","
                      "\"lastSeenAt\":\"2026-03-07T09:05:01.000Z\",\"pid\":") +
           QByteArray::number(static_cast<qlonglong>(pid)) + ",\"bootId\":\"" + bootId + "\"" + extra + "}";
}

// `readable`, `coredump` and `kernelKill` script the journal; `scanned` and `recordAfter` are what
// must come out. An empty `recordAfter` means that no record file may exist, not that it is empty.
struct ScanCase {
    const char* name;
    QByteArray marker;
    QByteArray recordBefore; // empty: no record file
    bool readable;
    bool coredump;
    bool kernelKill;
    bool scanned;
    QByteArray recordAfter;
};

class PreviousRunScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PreviousRunScanTest, AppendsWhatTheJournalSays) {
    const ScanCase& c = GetParam();
    // The case name becomes part of the folder name and also the test's name, so it must be unique
    // and made of letters and digits.
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("scan-") + QString::fromLatin1(c.name));
    const QString recordPath = QDir(folder).filePath(QStringLiteral("last_crash.txt"));
    tovrin::test::writeTextFile(QDir(folder).filePath(QStringLiteral(".session_active")), c.marker);
    if (!c.recordBefore.isEmpty()) {
        tovrin::test::writeTextFile(recordPath, c.recordBefore);
    }
    ScriptedJournal journal;
    journal.findings.readable = c.readable;
    if (c.coredump) {
        // The core dump is put 2 s and the kernel kill 1 s after the last heartbeat, so the time
        // in the appended line also shows which finding it came from.
        journal.findings.coredump = JournalFindings::Coredump{SIGSEGV, kScanLastSeenUs + 2'000'000};
    }
    if (c.kernelKill) {
        journal.findings.kernelKillTimeUs = kScanLastSeenUs + 1'000'000;
    }

    const PreviousRunScan::Result result = PreviousRunScan::run(folder, QString::fromLatin1(kScanBootId), journal);

    EXPECT_EQ(result.scanned, c.scanned);
    // A refused scan must stop before the journal is queried, and a scan that goes ahead must
    // query it, even when the boot id differs.
    EXPECT_EQ(journal.asked.has_value(), c.scanned);
    if (c.scanned) {
        EXPECT_EQ(result.readable, c.readable);
        // The windows the journal is asked about, around the run's start and its last heartbeat.
        EXPECT_EQ(journal.asked->pid, 4242);
        // The core dump window opens 300 s before the last heartbeat, which is 09:00:01, the
        // marker's start time. It closes 60 s after the heartbeat, while the kernel window runs
        // only from 5 s before to 15 s after.
        EXPECT_EQ(journal.asked->coredumpFromUs, kScanLastSeenUs - 300'000'000);
        EXPECT_EQ(journal.asked->coredumpToUs, kScanLastSeenUs + 60'000'000);
        EXPECT_EQ(journal.asked->kernelFromUs, kScanLastSeenUs - 5'000'000);
        EXPECT_EQ(journal.asked->kernelToUs, kScanLastSeenUs + 15'000'000);
        // Both limits are part of the contract, since they bound how long the look can take on a
        // large journal.
        EXPECT_EQ(journal.asked->maxEntries, 200);
        EXPECT_EQ(journal.asked->maxTime, std::chrono::milliseconds(2000));
    }
    // The whole file is compared, so a lost earlier line, a second appended line or a missing
    // newline fails as well.
    if (c.recordAfter.isEmpty()) {
        EXPECT_FALSE(QFile::exists(recordPath));
    } else {
        EXPECT_EQ(tovrin::test::readFileBytes(recordPath), c.recordAfter);
    }
}

const QByteArray kScanCrashLine = "CRASH ts=2026-03-07T09:05:02.000Z kind=sigsegv code=0x1 thread=1 at=?+0x0 stack=x\n";
const QByteArray kScanHangLine = "HANG ts=2026-03-07T09:05:02.000Z kind=hang unresponsiveMs=6000 thread=1 stack=x\n";
const QByteArray kScanCoredumpLine = "OSKILL source=coredump signal=SIGSEGV pid=4242 time=2026-03-07T09:05:03.000Z\n";
const QByteArray kScanOomLine = "OSKILL source=kernel-oom pid=4242 time=2026-03-07T09:05:02.000Z\n";
// With no finding to take a time from, the line carries the last heartbeat itself, 09:05:01.
const QByteArray kScanBootLine = "OSKILL source=boot pid=4242 time=2026-03-07T09:05:01.000Z\n";

// The table fixes the precedence: a core dump beats a kernel kill, and a changed boot id counts
// only when the journal was readable and held neither. An existing CRASH line prevents the look,
// whereas a HANG line does not and is kept in front of the new one. A marker with "ended", one
// that is broken JSON and one without a pid are not looked into, although the journal would have
// had a core dump to offer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviousRunScanTest,
    ::testing::Values(
        ScanCase{"coredump", scanMarker(4242, kScanBootId), {}, true, true, true, true, kScanCoredumpLine},
        ScanCase{"oom", scanMarker(4242, kScanBootId), {}, true, false, true, true, kScanOomLine},
        ScanCase{"nothing", scanMarker(4242, kScanBootId), {}, true, false, false, true, {}},
        ScanCase{"newBoot", scanMarker(4242, "another"), {}, true, false, false, true, kScanBootLine},
        ScanCase{"crashPresent", scanMarker(4242, kScanBootId), kScanCrashLine, true, true, false, false,
                 kScanCrashLine},
        ScanCase{"afterHang", scanMarker(4242, kScanBootId), kScanHangLine, true, true, false, true,
                 kScanHangLine + kScanCoredumpLine},
        ScanCase{"unreadable", scanMarker(4242, "another"), {}, false, false, false, true, {}},
        ScanCase{"endedInOrder",
                 scanMarker(4242, kScanBootId, ",\"ended\":\"user-quit\""),
                 {},
                 true,
                 true,
                 false,
                 false,
                 {}},
        ScanCase{"garbled", QByteArray("{\"pid\":4242,"), {}, true, true, false, false, {}},
        ScanCase{
            "noPid", QByteArray("{\"startedAt\":\"2026-03-07T09:00:01.000Z\"}"), {}, true, true, false, false, {}}),
    [](const ::testing::TestParamInfo<ScanCase>& param) { return std::string(param.param.name); });

// Covers both a folder without a marker and an empty folder path; neither may reach the journal.
TEST(PreviousRunScanStandaloneTest, NoMarkerNoLook) {
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("scan-none"));
    ScriptedJournal journal;
    EXPECT_FALSE(PreviousRunScan::run(folder, QString(), journal).scanned);
    EXPECT_FALSE(journal.asked.has_value());
    EXPECT_FALSE(PreviousRunScan::run(QString(), QString(), journal).scanned);
}

// The marker names the test's own process, which is certain to be alive. The journal has a core
// dump ready, so a scan that went ahead would leave a record file behind.
TEST(PreviousRunScanStandaloneTest, ARunThatStillGoesOnIsNotLookedFor) {
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("scan-running"));
    tovrin::test::writeTextFile(QDir(folder).filePath(QStringLiteral(".session_active")),
                                scanMarker(static_cast<std::int64_t>(::getpid()), kScanBootId));
    ScriptedJournal journal;
    journal.findings.readable = true;
    journal.findings.coredump = JournalFindings::Coredump{SIGSEGV, kScanLastSeenUs};
    EXPECT_FALSE(PreviousRunScan::run(folder, QString::fromLatin1(kScanBootId), journal).scanned);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("last_crash.txt"))));
}

TEST(PreviousRunScanStandaloneTest, SignalNames) {
    EXPECT_EQ(PreviousRunScan::signalName(SIGSEGV), QByteArray("SIGSEGV"));
    EXPECT_EQ(PreviousRunScan::signalName(SIGABRT), QByteArray("SIGABRT"));
    // A number without a name in the table falls back to "SIG" and the number.
    EXPECT_EQ(PreviousRunScan::signalName(64), QByteArray("SIG64"));
}

// The real reader on journal folders it cannot use: nothing found, and said so.
TEST(SdJournalReaderTest, AnEmptyOrMissingJournalIsUnreadable) {
    JournalQuery query;
    query.pid = 4242;
    query.coredumpToUs = kScanLastSeenUs;
    query.kernelToUs = kScanLastSeenUs;
    // The first folder exists but holds no journal file, the second path does not exist. Both must
    // come back as unreadable, which the scan treats differently from a readable journal with no
    // findings.
    for (const QString& directory : {tovrin::test::makeTestSubdir(QStringLiteral("journal-empty")),
                                     QDir(tovrin::test::testDir()).filePath(QStringLiteral("journal-missing/x"))}) {
        SdJournalReader reader(directory);
        const JournalFindings findings = reader.find(query);
        EXPECT_FALSE(findings.readable) << directory.toStdString();
        EXPECT_FALSE(findings.coredump.has_value());
        EXPECT_FALSE(findings.kernelKillTimeUs.has_value());
    }
}

} // namespace
} // namespace tovrin::host
