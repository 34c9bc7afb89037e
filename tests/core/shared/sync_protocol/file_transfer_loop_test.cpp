/*
 * Runs the file transfer loop against a scripted receiver whose waits pass on a fake scheduler, so
 * minutes of time-outs cost no real time. A test first fills the peer's script (sizes, answers,
 * resume points), then run() starts the loop and moves the clock until a result or an exception
 * appears. After that the test compares the result with what the peer recorded and with the
 * summary in the captured log. The loop and the peer share one scheduler; otherwise advancing it
 * would not end the peer's waits.
 */
#include "core/shared/sync_protocol/file_transfer_loop.h"
#include "core/util/json.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
// One chunk, so a file of n times this size is sent as n frames.
constexpr qint64 kLoopMiB = SyncFileTransferService::kChunkSize;

// With timeout the receiver answers the resume question but does not acknowledge the file; with
// resumeTimeout it does not even answer the first question. Files without an entry acknowledge.
enum class Answer { ack, timeout, resumeTimeout };

// A receiver in virtual time: each file answers as its script says; a time-out waits out the whole
// time-out on the scheduler.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    QCoro::Task<bool> awaitAck(QString fileId, std::chrono::milliseconds timeout) {
        // Noted before the answer is chosen, so the requested time-out is known for acknowledged
        // files as well.
        ackTimeouts[fileId] = timeout;
        if (answers.value(fileId, Answer::ack) == Answer::ack) {
            co_return true;
        }
        co_await m_scheduler->delay(timeout);
        co_return false;
    }
    QCoro::Task<std::optional<qint64>> awaitResume(QString fileId, std::chrono::milliseconds timeout) {
        if (answers.value(fileId, Answer::ack) == Answer::resumeTimeout) {
            co_await m_scheduler->delay(timeout);
            co_return std::nullopt;
        }
        // Handed over as scripted, even when negative or past the end, because bringing it into
        // range is the loop's task.
        co_return resumeAt.value(fileId, 0);
    }
    QCoro::Task<std::optional<FileChunkMeta>> readMeta(QString fileId) {
        // A file without a size plays the part of one that is missing on the sending side.
        if (!sizes.contains(fileId)) {
            co_return std::nullopt;
        }
        const qint64 size = sizes.value(fileId);
        co_return FileChunkMeta{fileId,
                                QStringLiteral("image"),
                                QStringLiteral(".jpg"),
                                QString(),
                                size,
                                SyncFileTransferService::totalChunksFor(size)};
    }
    QCoro::Task<QString> build(FileChunkMeta meta, qint64 index) {
        // The frame is just the id and the index, such as "F...1:0", so the sent list shows which
        // chunks went out and in what order.
        co_return meta.fileId + QLatin1Char(':') + QString::number(index);
    }
    QCoro::Task<void> send(QString frame) {
        sent << frame;
        // The frame that reaches the limit still counts as sent; the loop can notice the lost
        // connection only afterwards. Zero turns this off.
        if (dropAfterFrames > 0 && sent.size() >= dropAfterFrames) {
            connected = false;
        }
        co_return;
    }
    QCoro::Task<void> begin(FileBeginArgs args) {
        begins << args.fileId;
        co_return;
    }

    // The callbacks hold a pointer to this peer, so it must live until the loop has ended.
    FileTransferCallbacks callbacks() {
        FileTransferCallbacks c;
        c.awaitAck = [this](QString id, std::chrono::milliseconds t) { return awaitAck(std::move(id), t); };
        c.awaitResume = [this](QString id, std::chrono::milliseconds t) { return awaitResume(std::move(id), t); };
        c.buildChunkFrame = [this](FileChunkMeta meta, qint64 index) { return build(std::move(meta), index); };
        c.isConnected = [this] { return connected; };
        c.readMeta = [this](QString id) { return readMeta(std::move(id)); };
        c.sendBegin = [this](FileBeginArgs args) { return begin(std::move(args)); };
        c.sendFrame = [this](QString frame) { return send(std::move(frame)); };
        c.onProgress = [this](qint64 total, qint64 done) { progress.push_back({total, done}); };
        return c;
    }

    QHash<QString, qint64> sizes;
    QHash<QString, Answer> answers;
    QHash<QString, qint64> resumeAt;
    std::map<QString, std::chrono::milliseconds> ackTimeouts;
    QStringList begins;
    QStringList sent;
    // Total first, then done.
    std::vector<std::pair<qint64, qint64>> progress;
    bool connected = true;
    int dropAfterFrames = 0;

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

// Exactly one of the two holders is filled when the task ends. They are shared pointers passed by
// value, so the coroutine frame keeps them alive whatever the caller does.
QCoro::Task<void> fileLoopCapture(QCoro::Task<FileTransferResult> task,
                                  std::shared_ptr<std::optional<FileTransferResult>> out,
                                  std::shared_ptr<std::exception_ptr> error) {
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

class FileTransferLoopTest : public ::testing::Test {
protected:
    // Runs the loop in virtual time, a second at a step, until it ends.
    FileTransferResult run(const QStringList& ids) {
        auto out = std::make_shared<std::optional<FileTransferResult>>();
        auto error = std::make_shared<std::exception_ptr>();
        QCoro::Task<void> runner =
            fileLoopCapture(loop.execute(ids, QStringLiteral("image"), peer.callbacks()), out, error);
        // The condition is tested before the clock moves, so work that ends without waiting costs
        // no virtual time. The limit turns a loop that never ends into a failed test instead of a
        // hang.
        for (int step = 0; step < 100000 && !*out && !*error; ++step) {
            scheduler->advance(1s);
        }
        if (*error) {
            std::rethrow_exception(*error);
        }
        // ASSERT_TRUE cannot be used in a function that returns a value, so an unfinished run is
        // reported here and an empty result returned.
        EXPECT_TRUE(out->has_value());
        return out->value_or(FileTransferResult{});
    }

    // F and 25 digits padded with zeros, 26 characters in all.
    static QString idOf(int n) { return QStringLiteral("F%1").arg(n, 25, 10, QLatin1Char('0')); }

    std::optional<Json> summary() const {
        // Gives the data of the latest summary, or nothing when none was logged, so tests assert
        // on it before they dereference it.
        const auto entries = logs.withMessage(QStringLiteral("image transfer summary"));
        return entries.isEmpty() ? std::nullopt : entries.back().data;
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    FileTransferLoop loop{scheduler};
    ScriptedPeer peer{scheduler};
    test::LogCapture logs;
};

TEST(FileAckTimeoutTest, TheAcknowledgementWaitGrowsTenSecondsPerMiBAboveFiveUpTo300) {
    struct Row {
        qint64 bytes;
        std::chrono::seconds timeout;
    };
    // 10 MiB is five above the free five: 60 + 5 * 10 = 110 s. A twentieth of a MiB is worth half
    // a second, and the extra byte takes it just past that, giving 61 s. 29 MiB reaches 60 + 240 =
    // 300 s exactly, and 40 MiB would be 410 s without the cap.
    for (const Row& row : {Row{0, 60s}, Row{5 * kLoopMiB, 60s}, Row{5 * kLoopMiB + kLoopMiB / 20 + 1, 61s},
                           Row{10 * kLoopMiB, 110s}, Row{29 * kLoopMiB, 300s}, Row{40 * kLoopMiB, 300s}}) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(FileTransferLoop::fileAckTimeoutForSize(row.bytes), row.timeout);
    }
}

// The waits the loop asks for are those of the table, and a time-out costs exactly its own virtual time.
TEST_F(FileTransferLoopTest, TimedOutFilesWaitTheirSizesTimeOutInVirtualTimeAndThreeInARowStop) {
    const std::vector<std::pair<qint64, std::chrono::milliseconds>> table{
        {5 * kLoopMiB, 60s}, {5 * kLoopMiB + kLoopMiB / 20 + 1, 61s}, {10 * kLoopMiB, 110s}, {29 * kLoopMiB, 300s}};
    QStringList ids;
    for (size_t i = 0; i < table.size(); ++i) {
        ids << idOf(static_cast<int>(i));
        peer.sizes[ids.back()] = table[i].first;
    }
    // Two time-outs in a row, one short of the number that ends a set, followed by an acknowledged
    // file. They cost 61 + 110 = 171 s, and the two acknowledged files bring 5 + 29 = 34 MiB.
    peer.answers[ids[1]] = Answer::timeout;
    peer.answers[ids[2]] = Answer::timeout;
    const FileTransferResult result = run(ids);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(peer.ackTimeouts[ids[static_cast<qsizetype>(i)]], table[i].second);
    }
    EXPECT_EQ(result.filesAcked, 2);
    EXPECT_EQ(result.filesAckTimedOut, 2);
    EXPECT_EQ(result.timedOutFileIds, (QStringList{ids[1], ids[2]}));
    EXPECT_FALSE(result.abortReason);
    EXPECT_EQ(result.bytesAcked, 34 * kLoopMiB);
    // Within a second of the two waits: the virtual clock moved by them alone.
    EXPECT_GE(scheduler->elapsed(), 171s);
    EXPECT_LT(scheduler->elapsed(), 173s);
}

TEST_F(FileTransferLoopTest, ThreeTimeOutsInARowEndTheSetAndAnAcknowledgementResetsTheCount) {
    QStringList ids;
    for (int i = 0; i < 8; ++i) {
        ids << idOf(i);
        peer.sizes[ids.back()] = 10;
        // Files 0 and 1 time out, 2 acknowledges and sets the count back, then 3, 4 and 5 time out
        // and end the set. Files 6 and 7 are not reached, so 7 would acknowledge in vain.
        peer.answers[ids.back()] = i == 2 || i == 7 ? Answer::ack : (i == 1 ? Answer::resumeTimeout : Answer::timeout);
    }
    const FileTransferResult result = run(ids);
    EXPECT_EQ(result.abortReason, FileTransferLoop::kConsecutiveTimeouts);
    // The unanswered resume question of file 1 counts as a time-out too: files 0, 1, 3, 4 and 5.
    EXPECT_EQ(result.filesAckTimedOut, 5);
    EXPECT_EQ(result.filesAcked, 1);
    ASSERT_TRUE(summary());
    EXPECT_EQ((*summary())["filesAttempted"], 6);
    EXPECT_EQ((*summary())["abortReason"], "consecutive_timeouts");
    // No chunk of a file whose resume answer never came.
    EXPECT_FALSE(peer.sent.contains(idOf(1) + QStringLiteral(":0")));
}

TEST_F(FileTransferLoopTest, AMissingFileIsSkippedAndLeftOutOfTheProgressTotal) {
    const QStringList ids{idOf(0), idOf(1), idOf(2)};
    peer.sizes[ids[0]] = 3 * kLoopMiB;
    peer.sizes[ids[2]] = 12 * kLoopMiB;
    const FileTransferResult result = run(ids);
    EXPECT_EQ(result.filesAcked, 2);
    EXPECT_EQ(peer.begins, (QStringList{ids[0], ids[2]}));
    // The first report already has the final total of 3 + 12 = 15, so the missing file was known
    // before any progress was made.
    EXPECT_EQ(peer.progress.front(), (std::pair<qint64, qint64>{15, 0}));
    EXPECT_EQ(peer.progress.back(), (std::pair<qint64, qint64>{15, 15}));
    ASSERT_TRUE(summary());
    EXPECT_EQ((*summary())["filesSkippedMissing"], 1);
    // Unlike the progress total, this one counts the missing file.
    EXPECT_EQ((*summary())["total"], 3);
    const auto large = logs.withMessage(QStringLiteral("Sending large image in chunks"));
    // The 3 MiB file is below the size at which this message is logged.
    ASSERT_EQ(large.size(), 1);
    EXPECT_EQ((*large.front().data)["fileSizeMB"], "12.00");
    EXPECT_EQ((*large.front().data)["totalChunks"], 12);
}

TEST_F(FileTransferLoopTest, TheResumePointIsClampedToTheFile) {
    const QStringList ids{idOf(0), idOf(1), idOf(2)};
    for (const QString& id : ids) {
        peer.sizes[id] = 3 * kLoopMiB;
    }
    // -3 becomes 0 and all three chunks go out; 7 becomes 3, so nothing is left to send but the
    // file is still acknowledged; 2 leaves only the last chunk.
    peer.resumeAt[ids[0]] = -3;
    peer.resumeAt[ids[1]] = 7;
    peer.resumeAt[ids[2]] = 2;
    const FileTransferResult result = run(ids);
    EXPECT_EQ(result.filesAcked, 3);
    EXPECT_EQ(peer.sent, (QStringList{ids[0] + QStringLiteral(":0"), ids[0] + QStringLiteral(":1"),
                                      ids[0] + QStringLiteral(":2"), ids[2] + QStringLiteral(":2")}));
}

TEST_F(FileTransferLoopTest, ADisconnectMidFileStopsWithoutCountingTheFile) {
    const QStringList ids{idOf(0), idOf(1)};
    peer.sizes[ids[0]] = kLoopMiB;
    peer.sizes[ids[1]] = 5 * kLoopMiB;
    peer.dropAfterFrames = 3; // the first file's chunk, then two of the second
    const FileTransferResult result = run(ids);
    EXPECT_EQ(result.abortReason, FileTransferLoop::kPeerDisconnected);
    EXPECT_EQ(result.filesAcked, 1);
    EXPECT_EQ(result.filesAckTimedOut, 0);
    ASSERT_TRUE(summary());
    // The file cut off after two of its five chunks counts neither as attempted nor as timed out.
    EXPECT_EQ((*summary())["filesAttempted"], 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Aborting image transfer mid-file — peer disconnected")).size(), 1);
}

TEST_F(FileTransferLoopTest, AnEmptySetLogsNothingAndAFailingCallbackIsReported) {
    EXPECT_EQ(run({}), FileTransferResult{});
    EXPECT_TRUE(logs.entries().isEmpty());

    peer.sizes[idOf(0)] = 10;
    FileTransferCallbacks failing = peer.callbacks();
    failing.sendFrame = [](QString) -> QCoro::Task<void> {
        throw StateError(QStringLiteral("socket gone"));
        // Never reached, but it makes the lambda a coroutine, so the exception arrives through the
        // awaited task and not from the call itself.
        co_return;
    };
    // run() always passes the peer's own callbacks and rethrows, so the loop is started by hand
    // here.
    auto out = std::make_shared<std::optional<FileTransferResult>>();
    auto error = std::make_shared<std::exception_ptr>();
    QCoro::Task<void> runner =
        fileLoopCapture(loop.execute({idOf(0)}, QStringLiteral("image"), std::move(failing)), out, error);
    scheduler->advance(1s);
    // The exception is logged and still reaches the caller; the summary is written on this way out
    // as well.
    ASSERT_TRUE(*error);
    EXPECT_EQ(logs.withMessage(QStringLiteral("image transfer aborted by exception")).size(), 1);
    ASSERT_TRUE(summary());
    EXPECT_EQ((*summary())["abortReason"], "exception");
}

} // namespace
} // namespace tovrin
