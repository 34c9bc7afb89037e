#pragma once

#include "core/util/event_loop.h"
#include "core/util/stream.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace tovrin::db {

// A query that runs once on the next turn of the event loop and again after every committed change
// to one of its tables; each result (or error) goes to its stream. It stops when destroyed.
template <typename T>
class WatchedQuery {
public:
    WatchedQuery(const Stream<QSet<QString>>& tableUpdates, QSet<QString> tables, std::function<T()> query)
        : m_state(std::make_shared<State>()) {
        m_state->query = std::move(query);
        const std::weak_ptr<State> weak = m_state;
        m_subscription = tableUpdates.listen([weak, tables = std::move(tables)](const QSet<QString>& changed) {
            if (const auto state = weak.lock(); state && changed.intersects(tables)) {
                state->run();
            }
        });
        postToEventLoop(
            [weak]() {
                if (const auto state = weak.lock()) {
                    state->run();
                }
            },
            QStringLiteral("watched query"));
    }

    Stream<T> stream() const { return m_state->controller.stream(); }

private:
    struct State {
        StreamController<T> controller;
        std::function<T()> query;

        void run() {
            try {
                controller.add(query());
            } catch (...) {
                controller.addError(std::current_exception());
            }
        }
    };

    std::shared_ptr<State> m_state;
    Subscription m_subscription;
};

} // namespace tovrin::db
