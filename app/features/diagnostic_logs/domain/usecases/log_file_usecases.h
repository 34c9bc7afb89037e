#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/logger/files/log_file_metadata.h"
#include "core/shared/logger/files/log_file_parser.h"
#include "core/shared/logger/files/log_file_store.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/log_entry.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// The message of a failure caught from an unexpected error: prefix, the error's text, a line break and
// the stack where it was caught.
QString diagnosticLogsFailureMessage(const QString& prefix, std::exception_ptr error);

// The entries of one log file. A file that is gone or too large fails with the parser's own words.
class ParseLogFile {
public:
    explicit ParseLogFile(std::shared_ptr<LogFileParser> parser) : m_parser(std::move(parser)) {}

    QCoro::Task<FailureOr<QList<LogEntry>>> call(QString path, LogParseObserver observer = {});

private:
    std::shared_ptr<LogFileParser> m_parser;
};

// The stored session log files, newest first. A missing store (file logging unavailable) fails.
class GetLogFiles {
public:
    explicit GetLogFiles(std::shared_ptr<LogFileStore> store) : m_store(std::move(store)) {}

    QCoro::Task<FailureOr<QList<LogFileMetadata>>> call();

private:
    std::shared_ptr<LogFileStore> m_store;
};

inline const QString kNoLogFilesYetMessage = QStringLiteral("No log files available yet.");

// The path of the newest stored log file.
class GetCurrentSessionFile {
public:
    explicit GetCurrentSessionFile(std::shared_ptr<LogFileStore> store) : m_store(std::move(store)) {}

    QCoro::Task<FailureOr<QString>> call();

private:
    std::shared_ptr<LogFileStore> m_store;
};

inline const QString kFileSelectionCancelledMessage = QStringLiteral("File selection cancelled");

// Lets the user pick a log file; the local path of the chosen file.
class ImportExternalLogFile {
public:
    // Shows the open-file dialog; none when the user cancels.
    using OpenFile = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit ImportExternalLogFile(OpenFile openFile) : m_openFile(std::move(openFile)) {}

    QCoro::Task<FailureOr<QString>> call();

private:
    OpenFile m_openFile;
};

// Deletes one stored log file; one that is already gone counts as deleted.
class DeleteLogFile {
public:
    explicit DeleteLogFile(std::shared_ptr<LogFileStore> store) : m_store(std::move(store)) {}

    QCoro::Task<FailureOr<Unit>> call(QString path);

private:
    std::shared_ptr<LogFileStore> m_store;
};

// Deletes every stored log file, then lets the writer (when there is one) start a new session file.
class DeleteAllLogFiles {
public:
    DeleteAllLogFiles(std::shared_ptr<LogFileStore> store, std::shared_ptr<LogFileWriter> writer)
        : m_store(std::move(store)), m_writer(std::move(writer)) {}

    // The number of files deleted.
    QCoro::Task<FailureOr<int>> call();

private:
    std::shared_ptr<LogFileStore> m_store;
    std::shared_ptr<LogFileWriter> m_writer;
};

} // namespace tovrin
