/*
 * Opens log files for appending through QFile and answers questions about their folder, size and
 * existence. Failures to create, open, write or flush are thrown as TovrinException; closing
 * reports nothing.
 */
#include "core/shared/logger/files/file_log_sink_factory.h"

#include "core/error/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tovrin {

namespace {

class FileLogSink final : public LogSink {
public:
    // Opens at construction, so a sink that exists has had its file opened; on failure openAppend
    // throws and returns none.
    explicit FileLogSink(const QString& path) : m_file(path) {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            throw TovrinException(QStringLiteral("Cannot open log file %1: %2").arg(path, m_file.errorString()));
        }
    }

    void write(const QByteArray& bytes) override {
        // A short write counts as a failure too. QFile buffers, so a disk error may show only at
        // flush.
        if (m_file.write(bytes) != bytes.size()) {
            throw TovrinException(QStringLiteral("Cannot write log file: %1").arg(m_file.errorString()));
        }
    }

    // Never suspends; an exception is kept in the task and reaches the caller at co_await.
    QCoro::Task<void> flush() override {
        if (!m_file.flush()) {
            throw TovrinException(QStringLiteral("Cannot flush log file: %1").arg(m_file.errorString()));
        }
        co_return;
    }

    void close() override { m_file.close(); }

private:
    QFile m_file;
};

} // namespace

void FileLogSinkFactory::ensureDirectory(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        throw TovrinException(QStringLiteral("Cannot create log folder %1").arg(folder));
    }
}

std::unique_ptr<LogSink> FileLogSinkFactory::openAppend(const QString& path) {
    return std::make_unique<FileLogSink>(path);
}

std::optional<qint64> FileLogSinkFactory::fileSize(const QString& path) {
    const QFileInfo info(path);
    // An empty file gives 0, a missing one gives no value.
    if (!info.exists()) {
        return std::nullopt;
    }
    return info.size();
}

bool FileLogSinkFactory::exists(const QString& path) {
    return QFileInfo::exists(path);
}

} // namespace tovrin
