// The real reader on real journal files, written by systemd-journal-remote from export text: what it finds
// of an earlier process, within its time windows and its entry budget, and the line the scan appends.
#include "platform/linux/sd_journal_reader.h"
#include "previous_run_scan.h"
#include "support/journal_file_writer.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace tovrin::host {
namespace {

using tovrin::test::JournalFileEntry;

// Written into the journal files and into the marker alike, so the scan sees an earlier run of the
// same boot and the boot line does not come into play.
constexpr const char* kJournalFileBootId = "0123456789abcdef0123456789abcdef";
// 2026-03-07T09:05:01.000Z, the earlier run's last heartbeat; it started five minutes before.
constexpr std::int64_t kJournalFileLastSeenUs = 1'772'874'301'000'000;

JournalFileEntry journalFileEntry(std::int64_t timeUs, QList<QPair<QByteArray, QByteArray>> fields) {
    return JournalFileEntry{timeUs, std::move(fields)};
}

// The dumped process is named by COREDUMP_PID, and the signal travels as a decimal number, which
// the scan later turns into a name.
JournalFileEntry journalFileCoredump(std::int64_t timeUs, int pid, int signal) {
    return journalFileEntry(timeUs, {{"MESSAGE", "Process " + QByteArray::number(pid) + " (Tovrin) dumped core."},
                                     {"COREDUMP_PID", QByteArray::number(pid)},
                                     {"COREDUMP_SIGNAL", QByteArray::number(signal)}});
}

// Has no field for the killed process: its pid appears only inside the message text, so the reader
// has to find it there.
JournalFileEntry journalFileKernel(std::int64_t timeUs, const QByteArray& message) {
    return journalFileEntry(timeUs, {{"MESSAGE", message}, {"_TRANSPORT", "kernel"}});
}

// Carries `_PID` 4242, the very pid that is looked for, to show that an ordinary entry of that
// process is not taken for its end.
JournalFileEntry journalFileNoise(std::int64_t timeUs, int n) {
    return journalFileEntry(
        timeUs,
        {{"MESSAGE", "service heartbeat " + QByteArray::number(n)}, {"_TRANSPORT", "journal"}, {"_PID", "4242"}});
}

// A folder holding one journal file of `entries`.
QString journalFileFolder(const QString& name, const QList<JournalFileEntry>& entries) {
    const QString folder = tovrin::test::makeTestSubdir(name);
    const QString error = tovrin::test::writeJournalFile(QDir(folder).filePath(QStringLiteral("system.journal")),
                                                         entries, kJournalFileBootId);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. A
    // failed write is recorded here, and the caller goes on with the folder and may fail again.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return folder;
}

// Uses the same windows the scan asks for: 300 s before to 60 s after the last heartbeat for core
// dumps, 5 s before to 15 s after for kernel lines. The entry budget stays at JournalQuery's
// default, which the budget test depends on.
JournalQuery journalFileQuery() {
    JournalQuery query;
    query.pid = 4242;
    query.coredumpFromUs = kJournalFileLastSeenUs - 300'000'000;
    query.coredumpToUs = kJournalFileLastSeenUs + 60'000'000;
    query.kernelFromUs = kJournalFileLastSeenUs - 5'000'000;
    query.kernelToUs = kJournalFileLastSeenUs + 15'000'000;
    return query;
}

// `entries` is what the file holds; the two flags say which findings the reader must report from
// it.
struct JournalFileCase {
    const char* name;
    QList<JournalFileEntry> entries;
    bool coredump;
    bool kernelKill;
};

class SdJournalFileTest : public ::testing::TestWithParam<JournalFileCase> {};

TEST_P(SdJournalFileTest, FindsWhatTheFileHoldsOfThatProcess) {
    const JournalFileCase& c = GetParam();
    SdJournalReader reader(journalFileFolder(QStringLiteral("journal-") + QString::fromLatin1(c.name), c.entries));
    const JournalFindings findings = reader.find(journalFileQuery());
    // Holds for every case, also those with no finding: a journal that opens but says nothing
    // about the process is still readable.
    EXPECT_TRUE(findings.readable);
    EXPECT_EQ(findings.coredump.has_value(), c.coredump);
    // The second condition keeps a missing finding from being dereferenced, since the EXPECT above
    // does not end the test.
    if (c.coredump && findings.coredump) {
        EXPECT_EQ(findings.coredump->signal, SIGSEGV);
        EXPECT_EQ(findings.coredump->timeUs, kJournalFileLastSeenUs + 2'000'000);
    }
    EXPECT_EQ(findings.kernelKillTimeUs.has_value(), c.kernelKill);
    if (c.kernelKill && findings.kernelKillTimeUs) {
        EXPECT_EQ(*findings.kernelKillTimeUs, kJournalFileLastSeenUs + 1'000'000);
    }
}

const QByteArray kJournalFileOomLine = "Out of memory: Killed process 4242 (Tovrin) total-vm:1024kB";

// The "others" entries are near misses. Pid 42424 begins with 4242, so a plain text search for the
// number would wrongly match. The core dump lies just over 61 s after the heartbeat, past the 60 s
// limit, and the kernel line one microsecond before its window opens. A case that should match
// needs its core dump at +2 s or its kill at +1 s, as the test body compares those times.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdJournalFileTest,
    ::testing::Values(JournalFileCase{"coredump",
                                      {journalFileNoise(kJournalFileLastSeenUs - 1'000'000, 1),
                                       journalFileCoredump(kJournalFileLastSeenUs + 2'000'000, 4242, SIGSEGV),
                                       journalFileNoise(kJournalFileLastSeenUs + 3'000'000, 2)},
                                      true,
                                      false},
                      JournalFileCase{"oom",
                                      {journalFileKernel(kJournalFileLastSeenUs - 1'000'000, "eth0: link up"),
                                       journalFileKernel(kJournalFileLastSeenUs + 1'000'000, kJournalFileOomLine),
                                       journalFileNoise(kJournalFileLastSeenUs + 3'000'000, 1)},
                                      false,
                                      true},
                      // Another process's core dump and kill, and this one's outside the windows, tell nothing.
                      JournalFileCase{"others",
                                      {journalFileCoredump(kJournalFileLastSeenUs + 2'000'000, 4243, SIGSEGV),
                                       journalFileKernel(kJournalFileLastSeenUs + 1'000'000,
                                                         "Out of memory: Killed process 42424 (x) total-vm:1kB"),
                                       journalFileCoredump(kJournalFileLastSeenUs + 61'000'000 + 1, 4242, SIGSEGV),
                                       journalFileKernel(kJournalFileLastSeenUs - 5'000'001, kJournalFileOomLine)},
                                      false,
                                      false},
                      JournalFileCase{"noiseOnly", {journalFileNoise(kJournalFileLastSeenUs, 1)}, false, false}),
    [](const ::testing::TestParamInfo<JournalFileCase>& param) { return std::string(param.param.name); });

// More kernel lines in the window than the budget: the kill after them is not reached, and the look says
// the journal was read.
TEST(SdJournalFileBudgetTest, StopsAtTheEntryBudget) {
    QList<JournalFileEntry> entries;
    for (int n = 0; n < 300; ++n) {
        // The 300 lines are 1 ms apart, from 4 s to about 3.7 s before the heartbeat. All lie
        // inside the kernel window, so each uses up budget although none is about the process.
        entries.append(
            journalFileKernel(kJournalFileLastSeenUs - 4'000'000 + n * 1000, "noise " + QByteArray::number(n)));
    }
    entries.append(journalFileKernel(kJournalFileLastSeenUs + 1'000'000, kJournalFileOomLine));
    SdJournalReader reader(journalFileFolder(QStringLiteral("journal-budget"), entries));
    JournalQuery query = journalFileQuery();
    EXPECT_FALSE(reader.find(query).kernelKillTimeUs.has_value());
    // The file now holds 301 kernel entries, so a budget of 1000 reaches the kill. This second
    // look shows that the first one missed it because of the budget and not because the line could
    // not be recognised.
    query.maxEntries = 1000;
    EXPECT_EQ(reader.find(query).kernelKillTimeUs, kJournalFileLastSeenUs + 1'000'000);
}

// The whole look at start-up over a real file: a marker left by pid 4242, a core dump and an out-of-memory
// kill of it in the file; the core dump wins and is the one line appended. After a HANG line it comes second.
TEST(SdJournalFileScanTest, AppendsOneLineFromARealJournal) {
    // The kill is one second earlier than the core dump, so the core dump's precedence does not
    // come from being first in the journal. The file is written once and read in both rounds.
    const QString journal = journalFileFolder(
        QStringLiteral("journal-scan"), {journalFileKernel(kJournalFileLastSeenUs + 1'000'000, kJournalFileOomLine),
                                         journalFileCoredump(kJournalFileLastSeenUs + 2'000'000, 4242, SIGSEGV)});
    // The heartbeat here must remain equal to kJournalFileLastSeenUs, or the entries would drift
    // out of the windows the scan derives from the marker.
    const QByteArray marker = "{\"sessionId\":\"s1\",\"startedAt\":\"2026-03-07T09:00:01.000Z\","
                              "\"lastSeenAt\":\"2026-03-07T09:05:01.000Z\",\"pid\":4242,\"bootId\":\"" +
                              QByteArray(kJournalFileBootId) + "\"}";
    const QByteArray coredumpLine = "OSKILL source=coredump signal=SIGSEGV pid=4242 time=2026-03-07T09:05:03.000Z\n";
    const QByteArray hangLine = "HANG ts=2026-03-07T09:05:02.000Z kind=hang unresponsiveMs=6000 thread=1 stack=x\n";
    // Each round has its own folder, since the first leaves a record file that the second must not
    // find. An empty `before` stands for no record file at all, so the scan has to create it.
    for (const QByteArray& before : {QByteArray(), hangLine}) {
        const QString folder = tovrin::test::makeTestSubdir(before.isEmpty() ? QStringLiteral("scan-real")
                                                                             : QStringLiteral("scan-real-hang"));
        tovrin::test::writeTextFile(QDir(folder).filePath(QStringLiteral(".session_active")), marker);
        const QString record = QDir(folder).filePath(QStringLiteral("last_crash.txt"));
        if (!before.isEmpty()) {
            tovrin::test::writeTextFile(record, before);
        }
        SdJournalReader reader(journal);
        const PreviousRunScan::Result result =
            PreviousRunScan::run(folder, QString::fromLatin1(kJournalFileBootId), reader);
        EXPECT_TRUE(result.scanned);
        EXPECT_TRUE(result.readable);
        // Comparing the whole file shows that the earlier text is untouched and that the
        // out-of-memory kill did not add a line of its own.
        EXPECT_EQ(tovrin::test::readFileBytes(record), before + coredumpLine);
    }
}

} // namespace
} // namespace tovrin::host
