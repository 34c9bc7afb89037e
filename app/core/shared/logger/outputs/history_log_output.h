#pragma once

#include "core/shared/logger/log_output.h"
#include "core/shared/logger/outputs/log_history.h"

#include <memory>

namespace tovrin {

// Adds one history record per entry to the in-app history.
class HistoryLogOutput final : public LogOutput {
public:
    explicit HistoryLogOutput(std::shared_ptr<LogHistory> history) : m_history(std::move(history)) {}

    void write(const LogEntry& entry) override;

    static HistoryLogRecord toRecord(const LogEntry& entry);
    static HistoryLevel historyLevel(LogLevel level);

private:
    std::shared_ptr<LogHistory> m_history;
};

} // namespace tovrin
