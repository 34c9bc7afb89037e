#include "core/shared/logger/core_logger.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/simple_log_id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

// Entries made on other threads, waiting for the application's thread: one queue for the process, so
// they are written in the order they were made. The thread that finds it empty asks for one hand-over;
// the hand-over writes a bounded number and asks for the next turn when more wait, so a burst from a
// bulk write costs the making thread no event per line and never holds the event loop in one piece.
struct OffThreadEntries {
    std::mutex mutex;
    std::deque<std::pair<std::weak_ptr<LogOutput>, LogEntry>> entries;
    bool handOverAsked = false;
};

OffThreadEntries& offThreadEntries() {
    // Never destroyed: threads may log while the process ends.
    static auto* const queue = new OffThreadEntries();
    return *queue;
}

constexpr std::size_t kEntriesPerTurn = 200;

void askForHandOver();

void handOver() {
    OffThreadEntries& queue = offThreadEntries();
    std::vector<std::pair<std::weak_ptr<LogOutput>, LogEntry>> taken;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        const std::size_t count = std::min(kEntriesPerTurn, queue.entries.size());
        taken.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            taken.push_back(std::move(queue.entries.front()));
            queue.entries.pop_front();
        }
        queue.handOverAsked = !queue.entries.empty();
    }
    if (queue.handOverAsked) {
        askForHandOver();
    }
    for (const auto& [output, entry] : taken) {
        if (const std::shared_ptr<LogOutput> target = output.lock()) {
            try {
                target->write(entry);
            } catch (...) {
                // Logging never fails its caller, nor the entries after it.
            }
        }
    }
}

void askForHandOver() {
    try {
        postToEventLoop(handOver, QStringLiteral("log hand-over"));
    } catch (...) {
        // No event loop (the process is ending): the next entry asks again.
        const std::lock_guard<std::mutex> lock(offThreadEntries().mutex);
        offThreadEntries().handOverAsked = false;
    }
}

} // namespace

std::shared_ptr<CategorizedLogger> Logger::category(LogCategory category) {
    return std::make_shared<CategorizedLoggerImpl>(this, category);
}

std::shared_ptr<TaggedLogger> Logger::tag(const QString& name) {
    return std::make_shared<TaggedLoggerImpl>(this, name);
}

void Logger::v(const QString& message) noexcept {
    v(message, nullptr);
}

void Logger::d(const QString& message) noexcept {
    d(message, nullptr);
}

void Logger::i(const QString& message) noexcept {
    i(message, nullptr);
}

void Logger::w(const QString& message) noexcept {
    w(message, nullptr);
}

void Logger::e(const QString& message) noexcept {
    e(message, nullptr);
}

void CategorizedLogger::v(const QString& message) noexcept {
    v(message, nullptr);
}

void CategorizedLogger::d(const QString& message) noexcept {
    d(message, nullptr);
}

void CategorizedLogger::i(const QString& message) noexcept {
    i(message, nullptr);
}

void CategorizedLogger::w(const QString& message) noexcept {
    w(message, nullptr);
}

void CategorizedLogger::e(const QString& message) noexcept {
    e(message, nullptr);
}

void TaggedLogger::v(const QString& message) noexcept {
    v(message, nullptr);
}

void TaggedLogger::d(const QString& message) noexcept {
    d(message, nullptr);
}

void TaggedLogger::i(const QString& message) noexcept {
    i(message, nullptr);
}

void TaggedLogger::w(const QString& message) noexcept {
    w(message, nullptr);
}

void TaggedLogger::e(const QString& message) noexcept {
    e(message, nullptr);
}

bool CategorizedLoggerImpl::isEnabled(LogLevel level) const noexcept {
    return m_core != nullptr ? m_core->isEnabled(level) : AppLogger::isEnabled(level);
}

void CategorizedLoggerImpl::log(LogLevel level, const QString& message, const Json& data, const LogError& error,
                                const std::optional<QString>& tag) noexcept {
    if (m_core != nullptr) {
        m_core->log(level, message, data, error, tag, m_category);
    } else if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->log(level, message, data, error, tag, m_category);
    }
}

bool TaggedLoggerImpl::isEnabled(LogLevel level) const noexcept {
    return m_core != nullptr ? m_core->isEnabled(level) : AppLogger::isEnabled(level);
}

void TaggedLoggerImpl::log(LogLevel level, const QString& message, const Json& data, const LogError& error) noexcept {
    if (m_core != nullptr) {
        m_core->log(level, message, data, error, m_tag, LogCategory::general);
    } else if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->log(level, message, data, error, m_tag, LogCategory::general);
    }
}

std::shared_ptr<TaggedLogger> NoopTaggedLogger::shared() {
    static const std::shared_ptr<TaggedLogger> instance = std::make_shared<NoopTaggedLogger>();
    return instance;
}

CoreLogger::CoreLogger(std::shared_ptr<LogOutput> output, std::shared_ptr<BreadcrumbBuffer> breadcrumbs,
                       SessionIdProvider sessionIdProvider, std::shared_ptr<const WallClock> clock,
                       LogLevel minimumLevel)
    : m_output(std::move(output)), m_breadcrumbs(std::move(breadcrumbs)),
      m_sessionIdProvider(std::move(sessionIdProvider)), m_clock(std::move(clock)), m_minimumLevel(minimumLevel) {}

bool CoreLogger::isEnabled(LogLevel level) const noexcept {
    return logLevelPriority(level) >= logLevelPriority(m_minimumLevel);
}

void CoreLogger::log(LogLevel level, const QString& message, const Json& data, const LogError& error,
                     const std::optional<QString>& tag, LogCategory category) noexcept {
    if (!isEnabled(level)) {
        return;
    }
    try {
        LogEntry entry;
        if ((level == LogLevel::warning || level == LogLevel::error) && m_breadcrumbs) {
            entry.breadcrumbs = m_breadcrumbs->snapshot();
        }
        entry.id = SimpleLogIdGenerator::generate(*m_clock);
        entry.timestamp = m_clock->now().toLocal();
        if (m_sessionIdProvider) {
            const std::lock_guard<std::mutex> lock(m_sessionMutex);
            entry.sessionId = m_sessionIdProvider();
        }
        entry.level = level;
        entry.message = message;
        entry.tag = tag;
        entry.category = category;
        entry.exception = error.error;
        entry.stackTrace = error.stackTrace;
        if (!data.is_null()) {
            entry.data = data;
        }
        // The outputs (the session file with its timers, the history the viewer reads) belong to the
        // application's thread: an entry made on any other thread is handed to it, in order.
        QCoreApplication* application = QCoreApplication::instance();
        if (application != nullptr && QThread::currentThread() != application->thread()) {
            OffThreadEntries& queue = offThreadEntries();
            bool ask = false;
            {
                const std::lock_guard<std::mutex> lock(queue.mutex);
                queue.entries.emplace_back(std::weak_ptr<LogOutput>(m_output), std::move(entry));
                ask = !std::exchange(queue.handOverAsked, true);
            }
            if (ask) {
                askForHandOver();
            }
            return;
        }
        const std::lock_guard<std::recursive_mutex> lock(m_outputMutex);
        m_output->write(entry);
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace tovrin
