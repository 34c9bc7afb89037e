#pragma once

#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/log_output.h"
#include "core/shared/logger/logger.h"
#include "core/util/wall_clock.h"

#include <functional>
#include <memory>
#include <mutex>

namespace tovrin {

// The one logger of the process: turns a call into a LogEntry (id, local time, session id, and the
// recent breadcrumbs for warnings and errors) and hands it to the output. Safe from any thread: on the
// application's thread (or without an application) the output gets the entry at once; from any other
// thread the entry is made there and written on the application's thread, in order, a bounded number per
// turn of its event loop. Entries below the minimum level (debug: verbose entries) are dropped.
class CoreLogger final : public Logger {
public:
    using SessionIdProvider = std::function<std::optional<QString>()>;

    static constexpr LogLevel kMinimumLevel = LogLevel::debug;

    CoreLogger(std::shared_ptr<LogOutput> output, std::shared_ptr<BreadcrumbBuffer> breadcrumbs,
               SessionIdProvider sessionIdProvider, std::shared_ptr<const WallClock> clock,
               LogLevel minimumLevel = kMinimumLevel);

    void log(LogLevel level, const QString& message, const Json& data, const LogError& error,
             const std::optional<QString>& tag, LogCategory category) noexcept override;
    bool isEnabled(LogLevel level) const noexcept override;
    LogLevel minimumLevel() const { return m_minimumLevel; }

    const std::shared_ptr<BreadcrumbBuffer>& breadcrumbs() const { return m_breadcrumbs; }
    const std::shared_ptr<const WallClock>& clock() const { return m_clock; }

private:
    std::shared_ptr<LogOutput> m_output;
    std::shared_ptr<BreadcrumbBuffer> m_breadcrumbs;
    SessionIdProvider m_sessionIdProvider;
    std::shared_ptr<const WallClock> m_clock;
    LogLevel m_minimumLevel;
    std::mutex m_sessionMutex;
    std::recursive_mutex m_outputMutex; // an output may log while it writes
};

} // namespace tovrin
