#include "core/shared/logger/session/log_file_lifecycle_hook.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>

namespace tovrin {
namespace {

// The tasks contain no wait, and a QCoro task starts running as soon as it is called. The counters
// therefore rise at the call itself, whether or not the caller awaits the task.
class CountingLogFileWriter final : public LogFileWriter {
public:
    QCoro::Task<void> open() override { co_return; }
    void write(const LogEntry& entry) noexcept override { written << entry.message; }
    QCoro::Task<void> flush() override {
        ++flushes;
        co_return;
    }
    QCoro::Task<void> close() override {
        ++closes;
        co_return;
    }
    QCoro::Task<void> reopen() override { co_return; }
    std::optional<QString> currentFilePath() const override { return std::nullopt; }

    QStringList written;
    int flushes = 0;
    int closes = 0;
};

class ScriptedLifecycleEvents final : public AppLifecycleEvents {
public:
    Subscription addListener(Listener listener) override {
        // Numbers are not reused, so a late cancel cannot remove a listener that was added
        // afterwards.
        const int id = m_nextId++;
        m_listeners.emplace(id, std::move(listener));
        return Subscription(std::make_shared<Remover>(this, id));
    }

    void emitState(AppLifecycleState state) {
        // Works on a copy, because a listener may cancel itself or add another while it is being
        // called, which would change the map under the loop.
        const auto listeners = m_listeners;
        for (const auto& [id, listener] : listeners) {
            listener(state);
        }
    }

    int listenerCount() const { return static_cast<int>(m_listeners.size()); }

private:
    // Holds a plain pointer to the event source, so the source must still exist when a
    // subscription is cancelled.
    class Remover final : public Cancellable {
    public:
        Remover(ScriptedLifecycleEvents* owner, int id) : m_owner(owner), m_id(id) {}
        void cancel() override {
            if (m_owner != nullptr) {
                m_owner->m_listeners.erase(m_id);
                // Marks the subscription as used up: a second cancel() does nothing, and
                // isActive() turns false.
                m_owner = nullptr;
            }
        }
        bool isActive() const override { return m_owner != nullptr; }

    private:
        ScriptedLifecycleEvents* m_owner;
        int m_id;
    };

    std::map<int, Listener> m_listeners;
    int m_nextId = 0;
};

// Starts with a session already marked active, as the hook expects to find it in a running
// program. The constructor body runs after all members are ready, so it can use folder, clock and
// scheduler even though they are declared below it.
struct HookFixture {
    HookFixture() {
        // A local copy for the lambda, which the marker keeps; the lambda then does not depend on
        // the fixture's address.
        const QString dir = folder;
        marker = std::make_shared<SessionLifecycleMarker>([dir]() -> std::optional<QString> { return dir; }, clock,
                                                          scheduler);
        // Waits until the session is marked, so that a later isActive() check reflects what the
        // hook did and not an unfinished start.
        test::await(marker->markActive(nullptr));
    }

    QString markerPath() const { return QDir(folder).filePath(QStringLiteral(".session_active")); }

    QString folder = test::makeTestSubdir(QStringLiteral("support"));
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    std::shared_ptr<SessionLifecycleMarker> marker;
    std::shared_ptr<CountingLogFileWriter> writer = std::make_shared<CountingLogFileWriter>();
    std::shared_ptr<ScriptedLifecycleEvents> events = std::make_shared<ScriptedLifecycleEvents>();
    test::LogCapture capture{clock};
};

TEST(LogFileLifecycleHookTest, GoingToTheBackgroundFlushesTheWriter) {
    HookFixture f;
    LogFileLifecycleHook hook(f.writer, f.marker, f.events);
    hook.install();

    f.events->emitState(AppLifecycleState::inactive);
    // Checked before the event loop runs: the flush has to begin within the event itself.
    EXPECT_EQ(f.writer->flushes, 1);
    f.events->emitState(AppLifecycleState::hidden);
    f.events->emitState(AppLifecycleState::paused);
    f.events->emitState(AppLifecycleState::resumed);
    test::drainEventLoop();

    // One flush each for inactive, hidden and paused; resumed adds none. The session must also
    // survive, since the user may come back.
    EXPECT_EQ(f.writer->flushes, 3);
    EXPECT_EQ(f.writer->closes, 0);
    EXPECT_TRUE(f.capture.entries().isEmpty());
    EXPECT_TRUE(f.marker->isActive());
}

TEST(LogFileLifecycleHookTest, DetachedTwiceEndsTheSessionOnceAndClosesTheWriter) {
    HookFixture f;
    LogFileLifecycleHook hook(f.writer, f.marker, f.events);
    hook.install();

    f.events->emitState(AppLifecycleState::detached);
    // Sent before the event loop gets to run, so the second event can arrive while the work of the
    // first is still going on. The session must nevertheless be ended and logged once.
    f.events->emitState(AppLifecycleState::detached);
    test::drainEventLoop();

    const QList<LogEntry> ended = f.capture.withMessage(QStringLiteral("Session ended (reason: user-quit)"));
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.first().level, LogLevel::info);
    EXPECT_EQ(ended.first().tag, QStringLiteral("Session"));
    EXPECT_EQ(f.capture.entries().size(), 1);
    EXPECT_FALSE(f.marker->isActive());
    // The marker file is not deleted at the end; the reason is written into it, where it can be
    // read later.
    EXPECT_EQ(parseJson(test::readFileBytes(f.markerPath()))["ended"], "user-quit");
    // Closing more than once is acceptable, so just a lower bound is checked.
    EXPECT_GE(f.writer->closes, 1);
}

// Without a marker there is no session to end, so no "Session ended" entry may appear, but the
// writer must still be closed.
TEST(LogFileLifecycleHookTest, WithoutAMarkerAQuitOnlyClosesTheWriter) {
    HookFixture f;
    LogFileLifecycleHook hook(f.writer, nullptr, f.events);
    hook.install();

    f.events->emitState(AppLifecycleState::detached);
    test::drainEventLoop();

    EXPECT_TRUE(f.capture.entries().isEmpty());
    EXPECT_EQ(f.writer->closes, 1);
}

TEST(LogFileLifecycleHookTest, InstallsOnceAndStopsListeningWhenGone) {
    HookFixture f;
    {
        LogFileLifecycleHook hook(f.writer, f.marker, f.events);
        // Sent before install(), so it must have no effect: building the hook alone does not
        // subscribe it.
        f.events->emitState(AppLifecycleState::inactive);
        EXPECT_EQ(f.writer->flushes, 0);

        hook.install();
        // A second subscription would make one event flush twice; the listener count and the
        // single flush below both rule that out.
        hook.install();
        EXPECT_EQ(f.events->listenerCount(), 1);
        f.events->emitState(AppLifecycleState::inactive);
        EXPECT_EQ(f.writer->flushes, 1);
    }
    // The hook left its scope above. Had its listener stayed registered, the next event would call
    // into a destroyed object.
    EXPECT_EQ(f.events->listenerCount(), 0);
}

} // namespace
} // namespace tovrin
