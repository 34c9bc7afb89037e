#pragma once

#include "core/shared/logger/outputs/history_log_record.h"
#include "core/util/stream.h"

#include <QList>

#include <deque>

namespace tovrin {

// The in-app log history: the latest records (older ones are discarded) and a stream of new ones for
// the live log viewer.
class LogHistory {
public:
    explicit LogHistory(int capacity) : m_capacity(capacity) {}

    void add(HistoryLogRecord record);
    // Oldest first.
    QList<HistoryLogRecord> records() const;
    int size() const { return static_cast<int>(m_records.size()); }
    int capacity() const { return m_capacity; }
    // A lower capacity drops the oldest records at once, so the history never holds more than it says.
    void setCapacity(int capacity);
    void clear() { m_records.clear(); }
    Stream<HistoryLogRecord> newRecords() const { return m_newRecords.stream(); }

private:
    int m_capacity;
    std::deque<HistoryLogRecord> m_records;
    StreamController<HistoryLogRecord> m_newRecords;
};

// Makes the in-app history of the logger set-up.
class LogHistoryProvider {
public:
    static constexpr int kMaxRecords = 5000;

    std::shared_ptr<LogHistory> create() const { return std::make_shared<LogHistory>(kMaxRecords); }
};

} // namespace tovrin
