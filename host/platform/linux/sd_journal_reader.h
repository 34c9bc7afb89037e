#pragma once

#include "previous_run_scan.h"

#include <QString>

namespace tovrin::host {

// The system journal through sd-journal, read-only. With a directory, only the journal files in it.
class SdJournalReader final : public JournalReader {
public:
    SdJournalReader() = default;
    explicit SdJournalReader(QString directory) : m_directory(std::move(directory)) {}

    // Unreadable when the journal cannot be opened, holds no entry we may read, or fails while read.
    // Reads at most query.maxEntries entries in query.maxTime, both looks together.
    JournalFindings find(const JournalQuery& query) override;

private:
    QString m_directory;
};

} // namespace tovrin::host
