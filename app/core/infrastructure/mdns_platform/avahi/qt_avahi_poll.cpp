/*
 * Implements avahi's table of poll functions on Qt's event loop. Avahi calls the Glue functions
 * through the table, whose userdata leads back to the owning object; socket notifiers and timer
 * events then lead through onNotifier and fire into avahi's callbacks. Handles are raw pointers
 * that avahi holds, so their lifetime rests on two flags: `dispatching` while a callback runs, and
 * `freed` once avahi gave the handle up. Whichever ends last, the free call or the dispatch,
 * deletes the handle.
 */
#include "core/infrastructure/mdns_platform/avahi/qt_avahi_poll.h"

#include "core/util/uncaught_error.h"

#include <QSocketNotifier>
#include <QTimerEvent>

#include <avahi-common/watch.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <climits>

// The opaque handles avahi's interface passes around. A handle being dispatched is only marked when
// avahi frees it, and released by the dispatch once the callback has returned.
struct AvahiWatch {
    tovrin::QtAvahiPoll* owner = nullptr;
    int fd = -1;
    // `wanted` is what avahi asked to hear of and lasts until the next update; `happened` is set
    // only while the callback runs.
    AvahiWatchEvent wanted = static_cast<AvahiWatchEvent>(0);
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    bool dispatching = false;
    bool freed = false;
};

struct AvahiTimeout {
    tovrin::QtAvahiPoll* owner = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    // 0 means not armed; otherwise it is the key of this time-out in the owner's m_timersById.
    int timerId = 0;
    bool dispatching = false;
    bool freed = false;
};

namespace tovrin {

struct QtAvahiPoll::Glue {
    static QtAvahiPoll* ownerOf(const AvahiPoll* api) { return static_cast<QtAvahiPoll*>(api->userdata); }

    // Notifiers are released with deleteLater while their own signal may be on the stack.
    static void dropNotifier(std::unique_ptr<QSocketNotifier>& notifier) {
        if (notifier) {
            notifier->setEnabled(false);
            QObject::disconnect(notifier.get(), nullptr, nullptr, nullptr);
            // Ownership leaves the unique_ptr before deleteLater; otherwise deleting the watch
            // would destroy the notifier at once, perhaps inside its own signal.
            notifier.release()->deleteLater();
        }
    }

    static void onNotifier(AvahiWatch* watch) {
        // A callback that runs a nested event loop could bring the same watch back here; it must
        // not be entered twice, nor after avahi freed it.
        if (watch->freed || watch->dispatching) {
            return;
        }
        // The notifier says only that something happened; poll tells what, hang-ups and errors included.
        pollfd probe{watch->fd, 0, 0};
        if ((watch->wanted & AVAHI_WATCH_IN) != 0) {
            probe.events |= POLLIN;
        }
        if ((watch->wanted & AVAHI_WATCH_OUT) != 0) {
            probe.events |= POLLOUT;
        }
        // The zero time-out keeps this from blocking the event loop. Nothing is reported when the
        // readiness is already gone, for example because another callback has read the data.
        if (::poll(&probe, 1, 0) <= 0 || probe.revents == 0) {
            return;
        }
        int happened = 0;
        if ((probe.revents & POLLIN) != 0) {
            happened |= AVAHI_WATCH_IN;
        }
        if ((probe.revents & POLLOUT) != 0) {
            happened |= AVAHI_WATCH_OUT;
        }
        // poll reports errors and hang-ups even when they were not requested, so they reach avahi
        // whatever `wanted` holds.
        if ((probe.revents & (POLLERR | POLLNVAL)) != 0) {
            happened |= AVAHI_WATCH_ERR;
        }
        if ((probe.revents & POLLHUP) != 0) {
            happened |= AVAHI_WATCH_HUP;
        }
        watch->happened = static_cast<AvahiWatchEvent>(happened);
        watch->dispatching = true;
        runGuarded(QStringLiteral("avahi watch"),
                   [&] { watch->callback(watch, watch->fd, watch->happened, watch->userdata); });
        watch->dispatching = false;
        watch->happened = static_cast<AvahiWatchEvent>(0);
        // watchFree left the deletion to this point, because the lines above still write to the
        // watch after the callback.
        if (watch->freed) {
            delete watch;
        }
    }

    static void applyEvents(AvahiWatch* watch) {
        const auto makeNotifier = [watch](QSocketNotifier::Type type) {
            auto notifier = std::make_unique<QSocketNotifier>(watch->fd, type);
            // With the owner as context, the connection ends with the owner. The captured raw
            // pointer stays valid because watchFree disconnects the notifier before the watch is
            // deleted.
            QObject::connect(notifier.get(), &QSocketNotifier::activated, watch->owner, [watch] { onNotifier(watch); });
            return notifier;
        };
        // Errors and hang-ups have no notifier of their own here; they wake the read notifier, and
        // onNotifier then asks poll for the exact state.
        if ((watch->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)) != 0) {
            if (!watch->readNotifier) {
                watch->readNotifier = makeNotifier(QSocketNotifier::Read);
            }
            watch->readNotifier->setEnabled(true);
        } else if (watch->readNotifier) {
            // Disabled rather than dropped, so a later update can switch it on again without
            // making a new one.
            watch->readNotifier->setEnabled(false);
        }
        if ((watch->wanted & AVAHI_WATCH_OUT) != 0) {
            if (!watch->writeNotifier) {
                watch->writeNotifier = makeNotifier(QSocketNotifier::Write);
            }
            watch->writeNotifier->setEnabled(true);
        } else if (watch->writeNotifier) {
            watch->writeNotifier->setEnabled(false);
        }
    }

    static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                void* userdata) {
        QtAvahiPoll* owner = ownerOf(api);
        auto* watch = new AvahiWatch;
        watch->owner = owner;
        watch->fd = fd;
        watch->wanted = event;
        watch->callback = callback;
        watch->userdata = userdata;
        applyEvents(watch);
        ++owner->m_liveWatches;
        return watch;
    }

    static void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
        if (watch->freed) {
            return;
        }
        watch->wanted = event;
        applyEvents(watch);
    }

    static AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->happened; }

    static void watchFree(AvahiWatch* watch) {
        if (watch->freed) {
            return;
        }
        watch->freed = true;
        // Counted down at once, even when the deletion waits for the dispatch, so the count shows
        // what avahi still holds.
        --watch->owner->m_liveWatches;
        dropNotifier(watch->readNotifier);
        dropNotifier(watch->writeNotifier);
        if (!watch->dispatching) {
            delete watch;
        }
    }

    // Avahi's deadlines are absolute times of the real-time clock.
    static void arm(AvahiTimeout* timeout, const timeval* tv) {
        // Arming always cancels the former timer first, so a time-out has at most one timer and
        // one map entry. A null `tv` therefore means just "disarm".
        QtAvahiPoll* owner = timeout->owner;
        if (timeout->timerId != 0) {
            owner->killTimer(timeout->timerId);
            owner->m_timersById.erase(timeout->timerId);
            timeout->timerId = 0;
        }
        if (tv == nullptr) {
            return;
        }
        timeval now{};
        gettimeofday(&now, nullptr);
        // Adding 999 rounds up to whole milliseconds, so the timer is not set short of the
        // deadline: 1500 µs ahead gives (1500 + 999) / 1000 = 2 ms. The seconds may offset a
        // negative microsecond part: from 9.9 s to 10.1 s is 1000 - 799 = 201 ms.
        const long long deltaMs = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000LL +
                                  (static_cast<long long>(tv->tv_usec) - now.tv_usec + 999) / 1000;
        // A deadline already past becomes 0 and fires from the event loop, not from inside this
        // call.
        const int delay = static_cast<int>(std::clamp(deltaMs, 0LL, static_cast<long long>(INT_MAX)));
        timeout->timerId = owner->startTimer(std::chrono::milliseconds(delay), Qt::PreciseTimer);
        owner->m_timersById[timeout->timerId] = timeout;
    }

    static AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback,
                                    void* userdata) {
        QtAvahiPoll* owner = ownerOf(api);
        auto* timeout = new AvahiTimeout;
        timeout->owner = owner;
        timeout->callback = callback;
        timeout->userdata = userdata;
        // A null `tv` is allowed and makes an idle time-out, which waits for timeout_update.
        arm(timeout, tv);
        ++owner->m_liveTimeouts;
        return timeout;
    }

    static void timeoutUpdate(AvahiTimeout* timeout, const timeval* tv) {
        if (!timeout->freed) {
            arm(timeout, tv);
        }
    }

    static void timeoutFree(AvahiTimeout* timeout) {
        if (timeout->freed) {
            return;
        }
        // Disarming comes before the deletion, so m_timersById keeps no pointer to a released
        // time-out.
        arm(timeout, nullptr);
        timeout->freed = true;
        --timeout->owner->m_liveTimeouts;
        if (!timeout->dispatching) {
            delete timeout;
        }
    }

    static void fire(AvahiTimeout* timeout) {
        // A time-out fires once; avahi re-arms it with timeout_update when it wants another.
        arm(timeout, nullptr);
        // Since the old timer is already gone, a timeout_update from the callback arms a new one
        // that outlives this dispatch, while a timeout_free only marks the handle for deletion
        // below.
        timeout->dispatching = true;
        runGuarded(QStringLiteral("avahi timeout"), [&] { timeout->callback(timeout, timeout->userdata); });
        timeout->dispatching = false;
        if (timeout->freed) {
            delete timeout;
        }
    }
};

QtAvahiPoll::QtAvahiPoll() : m_api(std::make_unique<AvahiPoll>()) {
    // Glue::ownerOf casts this pointer back, which is why the object must stay at one address
    // while avahi uses the table.
    m_api->userdata = this;
    m_api->watch_new = &Glue::watchNew;
    m_api->watch_update = &Glue::watchUpdate;
    m_api->watch_get_events = &Glue::watchGetEvents;
    m_api->watch_free = &Glue::watchFree;
    m_api->timeout_new = &Glue::timeoutNew;
    m_api->timeout_update = &Glue::timeoutUpdate;
    m_api->timeout_free = &Glue::timeoutFree;
}

QtAvahiPoll::~QtAvahiPoll() {
    // Avahi frees its handles before the poll goes; what it left behind is only stopped here.
    for (const auto& [id, timeout] : m_timersById) {
        killTimer(id);
        timeout->timerId = 0;
    }
    m_timersById.clear();
}

const AvahiPoll* QtAvahiPoll::api() const {
    return m_api.get();
}

int QtAvahiPoll::liveWatchCount() const {
    return m_liveWatches;
}

int QtAvahiPoll::liveTimeoutCount() const {
    return m_liveTimeouts;
}

void QtAvahiPoll::timerEvent(QTimerEvent* event) {
    const auto found = m_timersById.find(event->timerId());
    if (found == m_timersById.end()) {
        // QObject timers repeat until killed, so an id without a time-out is stopped here rather
        // than firing again.
        killTimer(event->timerId());
        return;
    }
    Glue::fire(found->second);
}

} // namespace tovrin
