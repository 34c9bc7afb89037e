#pragma once

#include <QObject>

#include <map>
#include <memory>

struct AvahiPoll;
struct AvahiTimeout;
struct AvahiWatch;

namespace tovrin {

// avahi-client's main-loop interface served by the event loop of the thread that made this object:
// watches become socket notifiers, time-outs timers of this object. Avahi may free a watch or a
// time-out from inside its own callback (or another's); a freed one never fires again and is released
// once its dispatch has returned. Everything here belongs to the making thread.
class QtAvahiPoll final : public QObject {
public:
    QtAvahiPoll();
    ~QtAvahiPoll() override;
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    // For avahi_client_new; valid while this object lives. Free every avahi object made over it first.
    const AvahiPoll* api() const;

    // How many watches and time-outs avahi holds (freed ones excluded), for tests.
    int liveWatchCount() const;
    int liveTimeoutCount() const;

protected:
    void timerEvent(QTimerEvent* event) override;

    // The glue between avahi's C callbacks and this object (defined with them).
    struct Glue;

private:
    std::unique_ptr<AvahiPoll> m_api;
    std::map<int, AvahiTimeout*> m_timersById;
    int m_liveWatches = 0;
    int m_liveTimeouts = 0;
};

} // namespace tovrin
