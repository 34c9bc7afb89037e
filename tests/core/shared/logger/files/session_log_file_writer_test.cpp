/*
 * Drives SessionLogFileWriter through opening, buffering, flushing, rotation, failure and closing,
 * and checks the files it leaves behind. Some tests use real files through FileLogSinkFactory and
 * read the bytes back; the others use a FakeDisk shared by the fixture, the sink factory and its
 * sinks. Tests move time by hand through the fake clock or scheduler, so file names, the
 * two-second flush and reported durations are exact. Entries carry numbered ids, and helpers turn
 * file contents back into ids to compare order, loss and notices.
 */
#include "core/shared/logger/files/log_file_name_builder.h"
#include "core/shared/logger/files/session_log_file_writer.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The name that follows from the fixed context and the fixture's start time: the plus in 1.4.0+27
// turns into an underscore, and PC #1 (lab) becomes PC_1_lab, so a space and hash together give
// one underscore and the closing bracket gives none.
const QString kBaseName = QStringLiteral("1.4.0_27-PC_1_lab-linux-20260305_094107");

class FixedContextResolver final : public LogFileContextResolver {
public:
    LogFileContext resolve() override {
        return LogFileContext{QStringLiteral("1.4.0+27"), QStringLiteral("PC #1 (lab)"), QStringLiteral("linux")};
    }
};

// An in-memory file system whose devices buffer like real files: written bytes reach the "file" on
// flush or close. Calls can be made to fail by number, and flushes can be held open.
struct FakeDisk {
    // Holds just the bytes a sink has persisted; bytes still buffered in a sink are not here,
    // which lets a test tell written from flushed.
    std::map<QString, QByteArray> files;
    QStringList opened;
    int writeCalls = 0;
    int flushCalls = 0;
    int openCalls = 0;
    // Call numbers start at 1 and run across all sinks on this disk, so {1, 2} in failOpens fails
    // the first two opens whichever path they name.
    std::set<int> failWrites;
    std::set<int> failFlushes;
    std::set<int> failOpens;
    bool failEveryWrite = false;
    bool holdFlushes = false;
    std::vector<Completer<void>> held;

    // Lets the waiting flushes finish and runs what depends on them. Holding is switched off
    // first, because a resumed writer may start a follow-up flush at once, which would otherwise
    // be held as well; the list is moved out so that the loop does not depend on it.
    void releaseHeld() {
        holdFlushes = false;
        auto waiting = std::move(held);
        held.clear();
        for (auto& completer : waiting) {
            completer.complete();
        }
        test::drainEventLoop();
    }
};

class FakeSink final : public LogSink {
public:
    FakeSink(std::shared_ptr<FakeDisk> disk, QString path) : m_disk(std::move(disk)), m_path(std::move(path)) {}

    void write(const QByteArray& bytes) override {
        const int call = ++m_disk->writeCalls;
        if (m_disk->failEveryWrite || m_disk->failWrites.contains(call)) {
            m_broken = true; // like a full disk: what the device still held never reaches the file
            throw std::runtime_error("disk full");
        }
        m_pending += bytes;
    }

    // Takes its call number before waiting, so failFlushes refers to the order in which flushes
    // began, and checks for failure after the gate, so a held flush can still fail on release.
    QCoro::Task<void> flush() override {
        const int call = ++m_disk->flushCalls;
        if (m_disk->holdFlushes) {
            Completer<void> gate;
            m_disk->held.push_back(gate);
            co_await gate.future();
        }
        if (m_disk->failFlushes.contains(call)) {
            m_broken = true; // what the device held is gone
            throw std::runtime_error("flush failed");
        }
        persist();
    }

    void close() override { persist(); }

private:
    // Moves the buffered bytes to the disk. After a failed write or flush the sink stays broken
    // and drops its buffer, so lines that must be kept have to be written again through a new
    // sink.
    void persist() {
        if (m_broken) {
            m_pending.clear();
            return;
        }
        const auto it = m_disk->files.find(m_path);
        if (it != m_disk->files.end()) { // a deleted file takes nothing
            it->second += m_pending;
        }
        m_pending.clear();
    }

    std::shared_ptr<FakeDisk> m_disk;
    QString m_path;
    QByteArray m_pending;
    bool m_broken = false;
};

class FakeSinkFactory final : public LogSinkFactory {
public:
    explicit FakeSinkFactory(std::shared_ptr<FakeDisk> disk) : m_disk(std::move(disk)) {}

    void ensureDirectory(const QString&) override {}
    std::unique_ptr<LogSink> openAppend(const QString& path) override {
        const int call = ++m_disk->openCalls;
        if (m_disk->failOpens.contains(call)) {
            throw std::runtime_error("cannot open");
        }
        // Indexing creates an empty file if the path is new and keeps the content if it exists, as
        // append mode does.
        m_disk->files[path];
        m_disk->opened << path;
        return std::make_unique<FakeSink>(m_disk, path);
    }
    std::optional<qint64> fileSize(const QString& path) override {
        const auto it = m_disk->files.find(path);
        return it == m_disk->files.end() ? std::nullopt : std::optional<qint64>(it->second.size());
    }
    bool exists(const QString& path) override { return m_disk->files.contains(path); }

private:
    std::shared_ptr<FakeDisk> m_disk;
};

// Splitting two complete lines gives three parts, the last one empty; that part is checked and
// removed, so an empty file gives an empty list and an unfinished last line fails the test.
QList<QByteArray> linesOf(const QByteArray& content) {
    QList<QByteArray> lines = content.split('\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line must end with a line feed";
    lines.removeLast();
    return lines;
}

QString idOf(const QByteArray& line) {
    return QString::fromStdString(parseJson(line).at("id").get<std::string>());
}

// Keeps a writer notice as its full text and reduces other lines to their id, so one list
// comparison checks wording, order and completeness.
QStringList writerIdsOf(const QList<QByteArray>& lines) {
    QStringList ids;
    for (const QByteArray& line : lines) {
        ids << (line.startsWith("[log-writer] ") ? QString::fromUtf8(line) : idOf(line));
    }
    return ids;
}

class SessionLogFileWriterTest : public ::testing::Test {
protected:
    SessionLogFileWriterTest() { clock->set(DateTime::local(2026, 3, 5, 9, 41, 7)); }

    std::unique_ptr<SessionLogFileWriter> realWriter(qint64 maxFileSize = SessionLogFileWriter::kMaxFileSize) {
        return std::make_unique<SessionLogFileWriter>(folder, std::make_shared<FixedContextResolver>(), scheduler,
                                                      clock, std::make_shared<FileLogSinkFactory>(), maxFileSize);
    }

    // Binds the writer to the disk held at this moment, so a test that replaces disk must do so
    // before calling this.
    std::unique_ptr<SessionLogFileWriter> fakeWriter() {
        return std::make_unique<SessionLogFileWriter>(folder, std::make_shared<FixedContextResolver>(), scheduler,
                                                      clock, std::make_shared<FakeSinkFactory>(disk));
    }

    // Pads the id to four digits, so entry 7 is e0007 and sorting ids as text sorts them by
    // number.
    LogEntry entry(int n, LogLevel level = LogLevel::info, const QString& message = QStringLiteral("m")) const {
        LogEntry e;
        e.id = QStringLiteral("e%1").arg(n, 4, 10, QLatin1Char('0'));
        e.timestamp = clock->now();
        e.level = level;
        e.message = message;
        return e;
    }

    QString pathOf(const QString& name) const { return logFilePath(folder, name); }
    QList<QByteArray> fakeLines(const QString& path) const { return linesOf(disk->files.at(path)); }

    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    // Must come after clock, because members are initialized in declaration order and the
    // scheduler is built on it.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    std::shared_ptr<FakeDisk> disk = std::make_shared<FakeDisk>();
    QString folder = test::testDir() + QStringLiteral("/diagnostic_logs");
};

TEST_F(SessionLogFileWriterTest, OpenCreatesTheFolderAndAFileNamedFromTheContext) {
    auto writer = realWriter();
    EXPECT_FALSE(writer->currentFilePath().has_value());
    test::await(writer->open());
    EXPECT_EQ(writer->currentFilePath(), pathOf(kBaseName + QStringLiteral(".log")));
    EXPECT_TRUE(QFile::exists(*writer->currentFilePath()));
    test::await(writer->open()); // already open: nothing changes
    // A second open must not start another periodic timer, and close must cancel the one there is.
    EXPECT_EQ(scheduler->activeTimerCount(), 1);
    test::await(writer->close());
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// The cases sit on both sides of each flush rule: 24 lines stay buffered while the 25th flushes,
// and an error flushes at once together with the 3 infos before it, which puts 4 lines on disk. A
// debug line waits for the timer.
TEST_F(SessionLogFileWriterTest, FlushesAfterTwentyFiveLinesOnWarningsAndEveryTwoSeconds) {
    const struct {
        const char* name;
        int infos;
        std::optional<LogLevel> last;
        bool flushedAtOnce;
    } cases[] = {
        {"24 infos", 24, std::nullopt, false},     {"25 infos", 25, std::nullopt, true},
        {"a warning", 0, LogLevel::warning, true}, {"an error", 3, LogLevel::error, true},
        {"a debug", 0, LogLevel::debug, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new disk resets the counters and makes opened.first() the file of this case.
        disk = std::make_shared<FakeDisk>();
        auto writer = fakeWriter();
        test::await(writer->open());
        EXPECT_EQ(disk->flushCalls, 0);
        for (int i = 0; i < c.infos; ++i) {
            writer->write(entry(i));
        }
        if (c.last) {
            writer->write(entry(100, *c.last));
        }
        const int lines = c.infos + (c.last ? 1 : 0);
        const QString path = disk->opened.first();
        EXPECT_EQ(disk->flushCalls, c.flushedAtOnce ? 1 : 0);
        EXPECT_EQ(disk->files.at(path).count('\n'), c.flushedAtOnce ? lines : 0);
        scheduler->advance(1999ms);
        EXPECT_EQ(disk->flushCalls, c.flushedAtOnce ? 1 : 0);
        scheduler->advance(1ms);
        EXPECT_EQ(disk->files.at(path).count('\n'), lines);
        test::await(writer->close());
    }
}

// Writes 5001 entries, e0000 to e5000, into a buffer that holds 5000. The newest one is dropped
// rather than the oldest, and the file gets 5000 entries plus one notice, which is why 5001 lines
// are expected.
TEST_F(SessionLogFileWriterTest, BufferBeforeOpenKeepsFiveThousandLinesAndReportsTheRest) {
    auto writer = realWriter();
    for (int i = 0; i <= 5000; ++i) {
        writer->write(entry(i));
    }
    clock->advance(1500ms);
    test::await(writer->open());
    const QList<QByteArray> lines = linesOf(test::readFileBytes(*writer->currentFilePath()));
    ASSERT_EQ(lines.size(), 5001);
    EXPECT_EQ(idOf(lines[0]), QStringLiteral("e0000"));
    EXPECT_EQ(idOf(lines[4999]), QStringLiteral("e4999"));
    EXPECT_EQ(lines[5000], QByteArray("[log-writer] 1 record(s) dropped while the log sink was detached (reason: "
                                      "no-sink, detachedMs: 1500, buffered: 5000, limit: 5000)"));
    test::await(writer->close());
}

// The warning starts a flush that is held open, so entry 2 has to wait in the writer. The periodic
// flush and the explicit one are both served by a single follow-up, which gives 2 flush calls
// instead of 3.
TEST_F(SessionLogFileWriterTest, EntryWrittenDuringAFlushLandsAfterItBeforeNewerOnes) {
    auto writer = fakeWriter();
    test::await(writer->open());
    const QString path = disk->opened.first();
    disk->holdFlushes = true;
    writer->write(entry(1, LogLevel::warning));
    ASSERT_EQ(disk->held.size(), 1u);
    writer->write(entry(2));
    EXPECT_EQ(disk->writeCalls, 1); // the sink is not written while it flushes
    scheduler->advance(2000ms);     // the periodic flush meanwhile is remembered, not run twice at once
    EXPECT_EQ(disk->held.size(), 1u);
    EXPECT_TRUE(disk->files.at(path).isEmpty());
    QCoro::Task<void> flushing = writer->flush(); // done only after a flush that began after the call
    EXPECT_FALSE(flushing.isReady());
    disk->releaseHeld();
    EXPECT_TRUE(flushing.isReady());
    EXPECT_EQ(disk->flushCalls, 2);
    writer->write(entry(3));
    test::await(writer->close());
    // The notice takes its 2000 ms from the advance made while the flush was held, and it lands
    // after the entry that was already waiting.
    EXPECT_EQ(writerIdsOf(fakeLines(path)),
              (QStringList{QStringLiteral("e0001"), QStringLiteral("e0002"),
                           QStringLiteral("[log-writer] slow flush (2000 ms)"), QStringLiteral("e0003")}));
}

TEST_F(SessionLogFileWriterTest, RotatesAtTheByteLimitCountingUtf8) {
    // Two lines of two-byte characters fill a file exactly; counted in UTF-16 units they would not.
    const QString wide = QString(40, QChar(0x00e9));
    // The extra byte is the line feed. The size of entry 1 holds for the other entries too, as
    // their ids and timestamps have the same width.
    const qint64 lineBytes = JsonlFileLogFormatter().formatUtf8(entry(1, LogLevel::info, wide)).size() + 1;
    auto writer = realWriter(2 * lineBytes);
    test::await(writer->open());
    const QString first = *writer->currentFilePath();

    writer->write(entry(1, LogLevel::info, wide));
    EXPECT_EQ(writer->currentFilePath(), first);
    // Reaching the limit is enough to rotate: this write already opens the new file, not the next
    // one.
    writer->write(entry(2, LogLevel::info, wide));
    // Within the same second the new file gets its own name.
    const QString second = pathOf(kBaseName + QStringLiteral("_2.log"));
    EXPECT_EQ(writer->currentFilePath(), second);
    EXPECT_EQ(QFileInfo(first).size(), 2 * lineBytes);
    EXPECT_EQ(writerIdsOf(linesOf(test::readFileBytes(first))),
              (QStringList{QStringLiteral("e0001"), QStringLiteral("e0002")}));

    // Rotation names a file by the time at which it happens, so the third file gets 094112 and
    // needs no number.
    clock->advance(5s);
    writer->write(entry(3, LogLevel::info, wide));
    writer->write(entry(4, LogLevel::info, wide));
    EXPECT_EQ(writer->currentFilePath(), pathOf(QStringLiteral("1.4.0_27-PC_1_lab-linux-20260305_094112.log")));
    writer->write(entry(5, LogLevel::info, wide));
    test::await(writer->close());
    EXPECT_EQ(writerIdsOf(linesOf(test::readFileBytes(second))),
              (QStringList{QStringLiteral("e0003"), QStringLiteral("e0004")}));
    EXPECT_EQ(writerIdsOf(linesOf(test::readFileBytes(*writer->currentFilePath()))),
              QStringList{QStringLiteral("e0005")});
}

// The 8 bytes already in the file count toward the limit, so a single entry fills it. Opening
// reuses a file of the same name, whereas rotation passes over it and takes _2.
TEST_F(SessionLogFileWriterTest, OpenAppendsToAnExistingFileAndCountsItsLength) {
    const QString path = pathOf(kBaseName + QStringLiteral(".log"));
    test::writeTextFile(path, "earlier\n");
    const qint64 lineBytes = JsonlFileLogFormatter().formatUtf8(entry(1)).size() + 1;
    auto writer = realWriter(8 + lineBytes);
    test::await(writer->open());
    EXPECT_EQ(writer->currentFilePath(), path);
    writer->write(entry(1)); // brings the count to the limit
    EXPECT_EQ(writer->currentFilePath(), pathOf(kBaseName + QStringLiteral("_2.log")));
    test::await(writer->close());
    const QList<QByteArray> lines = linesOf(test::readFileBytes(path));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QByteArray("earlier"));
    EXPECT_EQ(idOf(lines[1]), QStringLiteral("e0001"));
}

// Entry 1 was flushed before the file was removed and is gone with it. Entry 2 was written but not
// yet flushed, so the writer still has it and repeats it in the replacement, named by the tick at
// 09:41:09.
TEST_F(SessionLogFileWriterTest, DeletedFileIsReplacedAtTheNextFlush) {
    auto writer = realWriter();
    test::await(writer->open());
    const QString first = *writer->currentFilePath();
    writer->write(entry(1, LogLevel::warning));
    ASSERT_TRUE(QFile::remove(first));
    writer->write(entry(2)); // goes into the deleted file first
    scheduler->advance(2000ms);
    const QString second = pathOf(QStringLiteral("1.4.0_27-PC_1_lab-linux-20260305_094109.log"));
    EXPECT_EQ(writer->currentFilePath(), second);
    writer->write(entry(3));
    test::await(writer->close());
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(writerIdsOf(linesOf(test::readFileBytes(second))),
              (QStringList{QStringLiteral("e0002"), QStringLiteral("e0003")}));
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// Reopening has to finish the old file first: entry 1 is an unflushed info line and still ends up
// there. The timer count stays at 1, so the periodic flush is not doubled.
TEST_F(SessionLogFileWriterTest, ReopenStartsANewFile) {
    auto writer = realWriter();
    test::await(writer->open());
    writer->write(entry(1));
    clock->advance(3s);
    test::await(writer->reopen());
    EXPECT_EQ(writer->currentFilePath(), pathOf(QStringLiteral("1.4.0_27-PC_1_lab-linux-20260305_094110.log")));
    EXPECT_EQ(scheduler->activeTimerCount(), 1);
    writer->write(entry(2));
    test::await(writer->close());
    EXPECT_EQ(writerIdsOf(linesOf(test::readFileBytes(pathOf(kBaseName + QStringLiteral(".log"))))),
              QStringList{QStringLiteral("e0001")});
    EXPECT_EQ(writerIdsOf(linesOf(test::readFileBytes(*writer->currentFilePath()))),
              QStringList{QStringLiteral("e0002")});
}

TEST_F(SessionLogFileWriterTest, CloseOnRealFilesFinishesWithoutTheEventLoop) {
    auto writer = realWriter();
    test::await(writer->open());
    for (int i = 0; i < 3; ++i) {
        writer->write(entry(i));
    }
    // With real files close has to complete without suspending, so the bytes can be read as soon
    // as the call returns.
    QCoro::Task<void> closing = writer->close();
    EXPECT_TRUE(closing.isReady());
    EXPECT_EQ(linesOf(test::readFileBytes(*writer->currentFilePath())).size(), 3);
}

// Entries 2 and 3 wait behind the held flush when close is called and are still written, while
// entry 4 comes after it and is not.
TEST_F(SessionLogFileWriterTest, CloseDrainsTheBufferAndIsFinal) {
    auto writer = fakeWriter();
    test::await(writer->open());
    const QString path = disk->opened.first();
    disk->holdFlushes = true;
    writer->write(entry(1, LogLevel::error));
    writer->write(entry(2));
    writer->write(entry(3));
    QCoro::Task<void> closing = writer->close();
    EXPECT_FALSE(closing.isReady()); // waits for the flush in progress
    writer->write(entry(4));         // closed: ignored
    disk->releaseHeld();
    EXPECT_TRUE(closing.isReady());
    test::await(std::move(closing));
    EXPECT_EQ(writerIdsOf(fakeLines(path)),
              (QStringList{QStringLiteral("e0001"), QStringLiteral("e0002"), QStringLiteral("e0003")}));

    // Calls after close do nothing: no file is opened, no line is added and no timer starts, even
    // when ten seconds pass.
    const int opens = disk->openCalls;
    writer->write(entry(5));
    test::await(writer->open());
    test::await(writer->reopen());
    test::await(writer->flush());
    scheduler->advance(10s);
    EXPECT_EQ(disk->openCalls, opens);
    EXPECT_EQ(fakeLines(path).size(), 3);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// Opens 1 and 2 fail, so entry 1 waits in the buffer until the tick at 2000 ms makes open 3. The
// failure notice is written ahead of the buffered entry and counts both failures.
TEST_F(SessionLogFileWriterTest, FailedOpenIsRetriedAtTheNextTick) {
    disk->failOpens = {1, 2};
    auto writer = fakeWriter();
    test::await(writer->open()); // fails, and the immediate retry fails too
    EXPECT_FALSE(writer->currentFilePath().has_value());
    writer->write(entry(1));
    scheduler->advance(2000ms);
    ASSERT_EQ(disk->opened.size(), 1);
    writer->write(entry(2));
    test::await(writer->close());
    EXPECT_EQ(writerIdsOf(fakeLines(disk->opened.first())),
              (QStringList{QStringLiteral("[log-writer] log sink failed (reason: open-failed, error: cannot open, "
                                          "failures: 2, repeated: 0); writing continues in this file"),
                           QStringLiteral("e0001"), QStringLiteral("e0002")}));
}

// No tick happens here, so close itself has to make the third open; without that the buffered
// entry would be lost.
TEST_F(SessionLogFileWriterTest, CloseWritesTheBufferEvenWhenNoFileCouldBeOpenedBefore) {
    disk->failOpens = {1, 2};
    auto writer = fakeWriter();
    test::await(writer->open());
    writer->write(entry(1));
    test::await(writer->close());
    ASSERT_EQ(disk->opened.size(), 1);
    const QList<QByteArray> lines = fakeLines(disk->opened.first());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("[log-writer] log sink failed (reason: open-failed"));
    EXPECT_EQ(idOf(lines[1]), QStringLiteral("e0001"));
}

// Every entry of a short session either reaches a file or is counted by a notice, whichever call of
// the device fails.
TEST_F(SessionLogFileWriterTest, FailingDeviceNeverThrowsNorLosesEntries) {
    enum class Fail { write, flush, open };
    for (const Fail mode : {Fail::write, Fail::flush, Fail::open}) {
        // The range reaches past the last call in some runs, above all for opens, and those runs
        // check that no failure is reported when none occurred.
        for (int n = 1; n <= 45; ++n) {
            SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", call " << n);
            disk = std::make_shared<FakeDisk>();
            (mode == Fail::write ? disk->failWrites : mode == Fail::flush ? disk->failFlushes : disk->failOpens) = {n};
            auto writer = fakeWriter();
            EXPECT_NO_THROW({
                // A few entries wait for the file, so a failure can also hit the drain of the buffer.
                for (int i = 0; i < 5; ++i) {
                    writer->write(entry(i));
                }
                test::await(writer->open());
                for (int i = 5; i < 40; ++i) {
                    // Warnings fall at 10, 17, 24, 31 and 38, and the seven advances add up to
                    // 4900 ms, which crosses the ticks at 2000 and 4000 ms, so a failure can hit
                    // both immediate and periodic flushes.
                    writer->write(entry(i, i % 7 == 3 ? LogLevel::warning : LogLevel::info));
                    if (i % 5 == 4) {
                        scheduler->advance(700ms);
                    }
                }
                test::await(writer->close());
            });
            const int calls = mode == Fail::write   ? disk->writeCalls
                              : mode == Fail::flush ? disk->flushCalls
                                                    : disk->openCalls;

            // After a failure the writer may repeat lines, so an id can occur twice; just its
            // first occurrence counts for the order.
            QStringList firstSeen;
            QSet<QString> seen;
            qint64 droppedByNotice = 0;
            bool failureNotice = false;
            for (const QString& path : std::as_const(disk->opened)) {
                for (const QByteArray& line : fakeLines(path)) {
                    if (line.startsWith("[log-writer] ")) {
                        failureNotice = failureNotice || line.startsWith("[log-writer] log sink failed");
                        if (line.contains("record(s) dropped")) {
                            // The prefix is 13 characters long, so the number of dropped records
                            // is the first word after it.
                            droppedByNotice += line.mid(13).split(' ').first().toLongLong();
                        }
                        continue;
                    }
                    const QString id = idOf(line);
                    if (!seen.contains(id)) {
                        seen.insert(id);
                        firstSeen << id;
                    }
                }
            }
            EXPECT_EQ(seen.size() + droppedByNotice, 40);
            EXPECT_EQ(seen.size(), 40); // a single failure costs nothing
            QStringList sorted = firstSeen;
            sorted.sort();
            EXPECT_EQ(firstSeen, sorted) << "entries keep their order";
            EXPECT_EQ(failureNotice, calls >= n);
        }
    }
}

TEST_F(SessionLogFileWriterTest, DeviceThatAlwaysFailsIsRetriedWithBackOff) {
    // Opening succeeds, but writing to the new file fails. A retry at each two-second tick would
    // make about 60 opens in the two minutes below, so the limit of 12 shows that the delay grows.
    disk->failEveryWrite = true;
    auto writer = fakeWriter();
    EXPECT_NO_THROW({
        test::await(writer->open());
        for (int i = 0; i < 40; ++i) {
            writer->write(entry(i, LogLevel::warning));
        }
        scheduler->advance(std::chrono::minutes(2));
        test::await(writer->close());
    });
    // Two opens at the first failure, then retries further and further apart, and two more at close.
    EXPECT_LE(disk->openCalls, 12);
    EXPECT_GE(disk->openCalls, 4);
}

TEST_F(SessionLogFileWriterTest, DestroyingAnOpenWriterKeepsWhatWasWritten) {
    auto writer = realWriter();
    test::await(writer->open());
    const QString path = *writer->currentFilePath();
    writer->write(entry(1));
    // Entry 1 is an info line that no flush has pushed out, and close is not called, so
    // destruction alone has to bring it to the file.
    writer.reset();
    EXPECT_EQ(writerIdsOf(linesOf(test::readFileBytes(path))), QStringList{QStringLiteral("e0001")});
}

} // namespace
} // namespace tovrin
