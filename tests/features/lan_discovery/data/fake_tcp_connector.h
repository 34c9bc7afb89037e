#pragma once

#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/util/monotonic_clock.h"
#include "features/lan_discovery/domain/network/tcp_connector.h"
#include "support/fake_scheduler.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace tovrin::test {

// How the fake platform answers one connect, in virtual time.
struct ConnectAnswer {
    enum class Kind { accept, refuse, silence };
    Kind kind = Kind::accept;
    std::chrono::milliseconds after{0};
    QString localAddress = QStringLiteral("10.0.0.2");
    quint16 localPort = 40000;

    static ConnectAnswer acceptAfter(qint64 ms) { return {Kind::accept, std::chrono::milliseconds(ms)}; }
    static ConnectAnswer acceptFrom(const QString& address, quint16 port) {
        return {Kind::accept, std::chrono::milliseconds(0), address, port};
    }
    static ConnectAnswer refuse() { return {Kind::refuse}; }
    static ConnectAnswer silence() { return {Kind::silence}; }
};

class FakeTcpConnection final : public TcpConnection {
public:
    FakeTcpConnection(QString address, quint16 port, std::shared_ptr<int> closes)
        : m_address(std::move(address)), m_port(port), m_closes(std::move(closes)) {}
    QString localAddress() const override { return m_address; }
    quint16 localPort() const override { return m_port; }
    QCoro::Task<void> close() override {
        ++*m_closes;
        co_return;
    }
    QTcpSocket* socket() override { return nullptr; }

private:
    QString m_address;
    quint16 m_port;
    std::shared_ptr<int> m_closes;
};

// Answers connects as scripted (accepting at once when nothing is), keeping the time limit the way the
// platform connector does: an answer due at or after the limit is a time-out at the limit.
class FakeTcpConnector final : public TcpConnector {
public:
    explicit FakeTcpConnector(std::shared_ptr<FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    std::deque<ConnectAnswer> answers;
    QStringList dialled; // "host:port" per connect
    QList<std::chrono::milliseconds> timeouts;
    QList<std::optional<QString>> sources;
    std::shared_ptr<int> closes = std::make_shared<int>(0);

    QCoro::Task<std::unique_ptr<TcpConnection>> connect(QString host, quint16 port, std::chrono::milliseconds timeout,
                                                        std::optional<QString> sourceAddress) override {
        dialled << host + QLatin1Char(':') + QString::number(port);
        timeouts << timeout;
        sources << sourceAddress;
        ConnectAnswer answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        if (answer.kind == ConnectAnswer::Kind::silence || answer.after >= timeout) {
            auto waiting = m_scheduler->delay(timeout);
            co_await std::move(waiting);
            throw TimeoutException(QStringLiteral("Connection timed out"), timeout);
        }
        auto waiting = m_scheduler->delay(answer.after);
        co_await std::move(waiting);
        if (answer.kind == ConnectAnswer::Kind::refuse) {
            throw SocketException(QStringLiteral("Connection refused"), host, port, ECONNREFUSED);
        }
        co_return std::make_unique<FakeTcpConnection>(answer.localAddress, answer.localPort, closes);
    }

private:
    std::shared_ptr<FakeScheduler> m_scheduler;
};

// A stopwatch that reads the fake scheduler's virtual time.
class SchedulerStopwatch final : public MonotonicClock {
public:
    explicit SchedulerStopwatch(std::shared_ptr<FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    qint64 elapsedMicroseconds() const override { return m_scheduler->elapsed().count() * 1000; }

private:
    std::shared_ptr<FakeScheduler> m_scheduler;
};

// A task started now and left running, so a test can move virtual time while it waits.
template <typename T>
class Running {
public:
    explicit Running(QCoro::Task<T> task)
        : m_state(std::make_shared<State>()), m_runner(run(std::move(task), m_state)) {}

    bool finished() const { return m_state->done; }
    // The value; rethrows the task's error.
    T value() const {
        if (m_state->error) {
            std::rethrow_exception(m_state->error);
        }
        return std::move(*m_state->value);
    }
    std::exception_ptr error() const { return m_state->error; }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> m_state;
    QCoro::Task<void> m_runner;
};

// Moves virtual time to just before `limit`, where the connect still waits, then onto it, where it has
// failed with a time-out.
template <typename T>
void expectTimeoutAt(const Running<T>& running, FakeScheduler& scheduler, std::chrono::milliseconds limit) {
    scheduler.advance(limit - std::chrono::milliseconds(1));
    EXPECT_FALSE(running.finished());
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(running.finished());
    EXPECT_THROW(running.value(), TimeoutException);
}

} // namespace tovrin::test
