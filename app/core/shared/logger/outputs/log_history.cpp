/*
 * Keeps a bounded queue of records: new ones enter at the back and surplus ones leave at the
 * front.
 */
#include "core/shared/logger/outputs/log_history.h"

#include <algorithm>

namespace tovrin {

void LogHistory::add(HistoryLogRecord record) {
    // The viewer's copy is made only while a viewer listens.
    if (m_newRecords.hasListener()) {
        // This must come before the push below, which moves the record's contents away.
        m_newRecords.add(record);
    }
    m_records.push_back(std::move(record));
    while (static_cast<int>(m_records.size()) > m_capacity) {
        m_records.pop_front();
    }
}

void LogHistory::setCapacity(int capacity) {
    // At least one record is always kept: a capacity of 0 becomes 1, and the loop then leaves just
    // the newest.
    m_capacity = std::max(capacity, 1);
    while (static_cast<int>(m_records.size()) > m_capacity) {
        m_records.pop_front();
    }
}

QList<HistoryLogRecord> LogHistory::records() const {
    return QList<HistoryLogRecord>(m_records.begin(), m_records.end());
}

} // namespace tovrin
