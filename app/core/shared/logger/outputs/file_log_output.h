#pragma once

#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/log_output.h"

#include <memory>

namespace tovrin {

// Hands each entry to the session log file writer.
class FileLogOutput final : public LogOutput {
public:
    explicit FileLogOutput(std::shared_ptr<LogFileWriter> writer) : m_writer(std::move(writer)) {}

    void write(const LogEntry& entry) override { m_writer->write(entry); }

private:
    std::shared_ptr<LogFileWriter> m_writer;
};

} // namespace tovrin
