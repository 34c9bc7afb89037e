/*
 * Drives QtAvahiPoll through the AvahiPoll function table, as Avahi itself would, on a real Qt
 * event loop. Watches sit on one end of a socket pair while the test writes to or closes the other
 * end; timeouts get wall-clock deadlines. Callbacks record what they see in a probe passed as
 * userdata, and the test turns the loop and then reads the probe. Nothing is delivered unless the
 * loop is turned, and a probe must outlive the watches and timeouts that point to it.
 */
#include "core/infrastructure/mdns_platform/avahi/qt_avahi_poll.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <avahi-common/watch.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <functional>

namespace tovrin {
namespace {

// Turns the loop until `done` holds, a bounded number of real-time turns at most; whether it holds.
bool turnLoopUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(std::chrono::seconds(5));
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a condition met by the last turn before the deadline
    // still counts.
    return done();
}

// A few turns with nothing expected: socket readiness and due timers are seen on the first one.
void turnLoopIdle() {
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

class QtAvahiPollTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds.data()), 0); }
    void TearDown() override {
        // An end that a test has closed itself is set to -1 and skipped here; closing it twice
        // could hit a descriptor number that has been reused.
        for (int fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void sendByte() { ASSERT_EQ(::write(m_fds[1], "x", 1), 1); }

    QtAvahiPoll m_poll;
    // Initialised from m_poll, so it has to stay declared after it.
    const AvahiPoll* m_api = m_poll.api();
    std::array<int, 2> m_fds{-1, -1};
};

struct WatchProbe {
    const AvahiPoll* api = nullptr;
    int calls = 0;
    int lastEvents = 0;
    int eventsSeenInside = 0;
    bool freeInside = false;
};

void onWatch(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata) {
    auto* probe = static_cast<WatchProbe*>(userdata);
    ++probe->calls;
    probe->lastEvents = event;
    probe->eventsSeenInside = probe->api->watch_get_events(watch);
    // Takes the waiting byte, since a socket left readable would bring further calls and upset the
    // exact counts. MSG_DONTWAIT keeps the call from blocking when there is nothing to read, as on
    // a write event.
    char buffer[16];
    (void)::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    // Comes last because the watch must not be used once it is freed.
    if (probe->freeInside) {
        probe->api->watch_free(watch);
    }
}

TEST_F(QtAvahiPollTest, AWatchReportsWhatHappenedOnlyWhileItsCallbackRuns) {
    WatchProbe probe{m_api};
    AvahiWatch* watch = m_api->watch_new(m_api, m_fds[0], AVAHI_WATCH_IN, &onWatch, &probe);
    turnLoopIdle();
    EXPECT_EQ(probe.calls, 0);

    sendByte();
    ASSERT_TRUE(turnLoopUntil([&] { return probe.calls == 1; }));
    EXPECT_EQ(probe.lastEvents, AVAHI_WATCH_IN);
    EXPECT_EQ(probe.eventsSeenInside, AVAHI_WATCH_IN);
    EXPECT_EQ(m_api->watch_get_events(watch), 0);

    // Waiting for nothing: no call though data waits; asking to write again: writable at once.
    m_api->watch_update(watch, static_cast<AvahiWatchEvent>(0));
    sendByte();
    turnLoopIdle();
    EXPECT_EQ(probe.calls, 1);
    // The byte sent above is still unread, but only writability is asked for now. A socket stays
    // writable, so more than one call may arrive, hence the check for at least two.
    m_api->watch_update(watch, AVAHI_WATCH_OUT);
    ASSERT_TRUE(turnLoopUntil([&] { return probe.calls >= 2; }));
    EXPECT_EQ(probe.lastEvents & AVAHI_WATCH_OUT, AVAHI_WATCH_OUT);

    // The other end goes: a hang-up is reported with the readable end of file.
    m_api->watch_update(watch, AVAHI_WATCH_IN);
    ::close(m_fds[1]);
    m_fds[1] = -1;
    // Counted after the close, so only a call made after the hang-up can end the wait.
    const int before = probe.calls;
    ASSERT_TRUE(turnLoopUntil([&] { return (probe.lastEvents & AVAHI_WATCH_HUP) != 0 && probe.calls > before; }));
    m_api->watch_free(watch);
    EXPECT_EQ(m_poll.liveWatchCount(), 0);
}

TEST_F(QtAvahiPollTest, AWatchFreedInsideItsCallbackNeverFiresAgain) {
    WatchProbe probe{m_api};
    probe.freeInside = true;
    // The returned pointer is not kept, because the callback frees the watch.
    m_api->watch_new(m_api, m_fds[0], AVAHI_WATCH_IN, &onWatch, &probe);
    sendByte();
    ASSERT_TRUE(turnLoopUntil([&] { return probe.calls == 1; }));
    EXPECT_EQ(m_poll.liveWatchCount(), 0);
    // The socket becomes readable again, which would raise the count if anything were still
    // listening on it.
    sendByte();
    turnLoopIdle();
    EXPECT_EQ(probe.calls, 1);
}

struct TimeoutProbe {
    const AvahiPoll* api = nullptr;
    QList<int> fired;
    AvahiTimeout* toFree = nullptr;
    bool freeSelf = false;
    int id = 0;
};

struct TimeoutSlot {
    TimeoutProbe* probe = nullptr;
    int id = 0;
};

void onTimeout(AvahiTimeout* timeout, void* userdata) {
    auto* slot = static_cast<TimeoutSlot*>(userdata);
    slot->probe->fired.append(slot->id);
    // Cleared after the call, so a later callback sharing this probe does not free the same
    // timeout twice.
    if (slot->probe->toFree != nullptr) {
        slot->probe->api->timeout_free(slot->probe->toFree);
        slot->probe->toFree = nullptr;
    }
    if (slot->probe->freeSelf) {
        slot->probe->api->timeout_free(timeout);
    }
}

timeval inMilliseconds(int ms) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // Microseconds past a full second carry over: 950000 plus 100 ms gives 1050000, which becomes
    // one more second and 50000 microseconds.
    long long usec = static_cast<long long>(now.tv_usec) + ms * 1000LL;
    now.tv_sec += static_cast<time_t>(usec / 1000000);
    now.tv_usec = static_cast<suseconds_t>(usec % 1000000);
    return now;
}

TEST_F(QtAvahiPollTest, ATimeoutFiresOnceAtItsDeadlineAndAgainOnlyWhenRearmed) {
    TimeoutProbe probe{m_api};
    TimeoutSlot slot{&probe, 1};
    const timeval past = inMilliseconds(-1000);
    AvahiTimeout* timeout = m_api->timeout_new(m_api, &past, &onTimeout, &slot);
    ASSERT_TRUE(turnLoopUntil([&] { return probe.fired.size() == 1; }));
    turnLoopIdle();
    EXPECT_EQ(probe.fired, QList<int>{1});

    // Disabled, then re-armed for now.
    const timeval soon = inMilliseconds(0);
    m_api->timeout_update(timeout, &soon);
    // A null time disarms the timeout before the loop has had a chance to deliver the deadline set
    // just above.
    m_api->timeout_update(timeout, nullptr);
    turnLoopIdle();
    EXPECT_EQ(probe.fired.size(), 1);
    m_api->timeout_update(timeout, &soon);
    ASSERT_TRUE(turnLoopUntil([&] { return probe.fired.size() == 2; }));

    // A later deadline is not met early.
    const timeval later = inMilliseconds(60000);
    m_api->timeout_update(timeout, &later);
    turnLoopIdle();
    EXPECT_EQ(probe.fired.size(), 2);
    m_api->timeout_free(timeout);
    EXPECT_EQ(m_poll.liveTimeoutCount(), 0);
}

TEST_F(QtAvahiPollTest, ATimeoutFreedByAnotherCallbackOrItselfNeverFires) {
    TimeoutProbe probe{m_api};
    TimeoutSlot first{&probe, 1};
    TimeoutSlot second{&probe, 2};
    const timeval past = inMilliseconds(-10);
    const timeval later = inMilliseconds(30);
    m_api->timeout_new(m_api, &past, &onTimeout, &first);
    probe.toFree = m_api->timeout_new(m_api, &later, &onTimeout, &second);
    // The first callback frees the second timeout and then its own, which is why no timeout is
    // left after a single firing.
    probe.freeSelf = true;
    ASSERT_TRUE(turnLoopUntil([&] { return !probe.fired.isEmpty(); }));
    EXPECT_EQ(m_poll.liveTimeoutCount(), 0);
    // Waits well past the second timeout's 30 ms, so a deadline that survived the free would show
    // up in `fired`.
    QDeadlineTimer pastSecond(std::chrono::milliseconds(100));
    while (!pastSecond.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(probe.fired, QList<int>{1});
}

} // namespace
} // namespace tovrin
