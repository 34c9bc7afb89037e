#include "core/shared/logger/outputs/log_history.h"

namespace tovrin {

void LogHistory::add(HistoryLogRecord record) {
    m_records.push_back(record);
    while (static_cast<int>(m_records.size()) > m_capacity) {
        m_records.pop_front();
    }
    m_newRecords.add(std::move(record));
}

QList<HistoryLogRecord> LogHistory::records() const {
    return QList<HistoryLogRecord>(m_records.begin(), m_records.end());
}

} // namespace tovrin
