#pragma once

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/shared/logger/log_output.h"
#include "support/fake_wall_clock.h"

#include <QList>

#include <memory>
#include <optional>

namespace tovrin::test {

// An output that keeps every entry written to it.
class CapturingLogOutput final : public LogOutput {
public:
    void write(const LogEntry& entry) override { entries.append(entry); }
    QList<LogEntry> entries;
};

// Installs a core logger over a capturing output, a fresh breadcrumb ring and a fake wall clock for
// the life of the object, so a test can assert what was logged through AppLogger and every logger
// derived from it.
class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<FakeWallClock> clock = std::make_shared<FakeWallClock>(),
                        LogLevel minimumLevel = CoreLogger::kMinimumLevel);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QList<LogEntry>& entries() const { return m_output->entries; }
    QStringList messages() const;
    // The entries whose message is exactly `message`.
    QList<LogEntry> withMessage(const QString& message) const;
    void clear() { m_output->entries.clear(); }

    const std::shared_ptr<CoreLogger>& core() const { return m_core; }
    const std::shared_ptr<BreadcrumbBufferImpl>& breadcrumbs() const { return m_breadcrumbs; }
    const std::shared_ptr<FakeWallClock>& clock() const { return m_clock; }

private:
    std::shared_ptr<FakeWallClock> m_clock;
    std::shared_ptr<CapturingLogOutput> m_output = std::make_shared<CapturingLogOutput>();
    std::shared_ptr<BreadcrumbBufferImpl> m_breadcrumbs = std::make_shared<BreadcrumbBufferImpl>();
    std::shared_ptr<CoreLogger> m_core;
};

} // namespace tovrin::test
