/*
 * Offers the logs to the share sheet in two ways. One shares the current session's file, copied
 * behind a session report when the session is known. The other parses the files of a period, sorts
 * and filters their entries, converts them and shares the new file. Both first flush the writer,
 * so that lines still buffered reach the disk before a file is read. Both also catch exceptions
 * after that start and return them as share failures, so callers look at the result and need no
 * handler for a failed export.
 */
#include "core/shared/logger/export/share_sheet_log_exporter.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/export/log_export_format_converter.h"
#include "core/shared/logger/export/log_export_naming.h"
#include "core/shared/logger/export/log_export_session_header.h"
#include "core/shared/logger/files/log_file_parser.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/json.h"
#include "core/util/private_temp_folder.h"
#include "core/util/uncaught_error.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <vector>

namespace tovrin {

namespace {

constexpr qint64 kCopyChunkBytes = 64 * 1024;

FailureOr<QString> emptyFailure() {
    return Left(LogExportEmptyFailure(kLogExportEmptyMessage));
}

FailureOr<QString> shareFailure(const QString& error) {
    return Left(LogExportShareFailure(kLogExportSharePrefix + error));
}

void writeAll(QFile& file, const QByteArray& bytes) {
    // A short write and the error value -1 both differ from the size, so one comparison catches
    // either.
    if (file.write(bytes) != bytes.size()) {
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
}

void openNew(QFile& file) {
    // NewOnly makes the open fail when the file already exists, so an export never overwrites one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw TovrinException(QStringLiteral("Cannot create %1: %2").arg(file.fileName(), file.errorString()));
    }
}

// Finishes the file; a failure here is a failed write too.
void finish(QFile& file) {
    // The result is kept because closing can reset the file's error state. Buffered bytes may
    // reach the disk only now, so a full disk can show up here after each write seemed to succeed.
    const bool flushed = file.flush();
    file.close();
    if (!flushed || file.error() != QFileDevice::NoError) {
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
}

// The session report, an empty line, then the session file's bytes unchanged. Copied in chunks so a
// large session file is never held in memory whole.
void writeSessionExport(const QString& target, const LogSessionContext& context, const QString& sessionFile) {
    QFile source(sessionFile);
    QFile out(target);
    // Opened ahead of the try block: if this throws, there is no partial output to close.
    openNew(out);
    try {
        writeAll(out, (context.toReportString() + QStringLiteral("\n\n")).toUtf8());
        if (!source.open(QIODevice::ReadOnly)) {
            throw TovrinException(QStringLiteral("Cannot read %1: %2").arg(sessionFile, source.errorString()));
        }
        while (!source.atEnd()) {
            const QByteArray chunk = source.read(kCopyChunkBytes);
            // This read() returns an empty array both for an error and for no data, so the error
            // state has to tell them apart. An empty chunk without an error writes nothing and the
            // loop checks for the end again.
            if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
                throw TovrinException(QStringLiteral("Cannot read %1: %2").arg(sessionFile, source.errorString()));
            }
            writeAll(out, chunk);
        }
    } catch (...) {
        // The partial file is closed but left in place; the caller's scoped folder removes it when
        // the exception leaves that frame.
        out.flush();
        out.close();
        throw;
    }
    finish(out);
}

void writeText(const QString& target, const QString& text) {
    QFile out(target);
    openNew(out);
    try {
        writeAll(out, text.toUtf8());
    } catch (...) {
        out.flush();
        out.close();
        throw;
    }
    finish(out);
}

// What the conversion of an export needs; a copy of it goes to the worker.
struct ExportConversionInput {
    LogExportFormat format = LogExportFormat::jsonl;
    // Unset for an export of the current session, which is not limited by time.
    std::optional<DateTime> cutoff;
    // A priority number instead of a level, so filtering is one integer comparison; unset keeps
    // all levels.
    std::optional<int> floor;
    // Stays empty when no session is known, and then adds nothing to the text.
    QString header;
    // Shared ownership keeps the converter alive for as long as a worker holds its copy of this
    // input.
    std::shared_ptr<const LogExportFormatConverter> converter;
};

QString exportConverted(LogExportFormat format, const LogExportFormatConverter& converter,
                        const QList<LogEntry>& entries) {
    switch (format) {
    case LogExportFormat::jsonl:
        return converter.toJsonl(entries);
    case LogExportFormat::markdown:
        return converter.convertToMarkdown(entries);
    case LogExportFormat::log:
        return converter.convertToLog(entries);
    case LogExportFormat::csv:
        return converter.convertToCsv(entries);
    }
    return converter.convertToLog(entries);
}

// Orders the entries by time, keeps those after the cutoff and at or above the floor, and converts
// them, headed by the session header; none when nothing is left. Pure: it runs on a worker for a large
// export.
std::optional<QString> exportConversion(const ExportConversionInput& input, std::vector<LogEntry> items) {
    // Entries from several files arrive one file after another, so they have to be merged by time.
    // The stable sort leaves entries with equal times in the order they were read.
    std::stable_sort(items.begin(), items.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.timestamp.isBefore(b.timestamp); });
    QList<LogEntry> entries;
    entries.reserve(static_cast<qsizetype>(items.size()));
    for (LogEntry& entry : items) {
        // A file changed after the cutoff may still hold older entries, so each one is tested. The
        // limit itself is excluded: with a cutoff of 10:00:00, an entry at 10:00:00 goes and one
        // at 10:00:01 stays.
        if (input.cutoff && !entry.timestamp.isAfter(*input.cutoff)) {
            continue;
        }
        // The floor is included: with a floor of 3, priority 3 stays and priority 2 is dropped.
        if (input.floor && logLevelPriority(entry.level) < *input.floor) {
            continue;
        }
        // The entry is moved out, so items must not be read again after this loop.
        entries.append(std::move(entry));
    }
    if (entries.isEmpty()) {
        // Returning no text, instead of a header alone, lets the caller report an empty export.
        return std::nullopt;
    }
    return input.header + exportConverted(input.format, *input.converter, entries);
}

QString minLevelText(const std::optional<LogLevel>& level) {
    return level ? QStringLiteral("LogLevel.") + logLevelName(*level) : QStringLiteral("null");
}

} // namespace

// The session context and the runner may be null, and both are tested before use. The writer,
// store, share sheet and clock are used without a test, so they have to be given.
ShareSheetLogExporter::ShareSheetLogExporter(std::shared_ptr<LogFileWriter> writer, std::shared_ptr<LogFileStore> store,
                                             std::shared_ptr<const LogSessionContext> sessionContext,
                                             std::shared_ptr<ShareSheet> shareSheet,
                                             std::shared_ptr<const WallClock> clock, QString exportRoot,
                                             std::shared_ptr<IsolateRunnerInterface> runner)
    : m_writer(std::move(writer)), m_store(std::move(store)), m_sessionContext(std::move(sessionContext)),
      m_shareSheet(std::move(shareSheet)), m_clock(std::move(clock)), m_exportRoot(std::move(exportRoot)),
      m_runner(std::move(runner)), m_log(AppLogger::tag(QStringLiteral("ShareSheetLogExporter"))) {}

std::optional<QString> ShareSheetLogExporter::currentSessionFile() {
    std::optional<QString> path = m_writer->currentFilePath();
    if (!path) {
        // The store is asked only when the writer has no file. If the writer names a path that is
        // not a file, the result is none and the latest stored file is not tried.
        if (const auto latest = m_store->latest()) {
            path = latest->path;
        }
    }
    if (!path || path->isEmpty() || !QFileInfo(*path).isFile()) {
        return std::nullopt;
    }
    return path;
}

QString ShareSheetLogExporter::newExportPath(const QString& fileName) const {
    // The folder outlives this call, because exportWithOptions returns the path inside it to its
    // own caller.
    return QDir(createPrivateTempFolder(m_exportRoot, QString::fromLatin1(kLogExportFolderPrefix))).filePath(fileName);
}

QCoro::Task<FailureOr<ShareResult>> ShareSheetLogExporter::exportCurrentLogs() {
    // Filled by the handler at the end and read after it, where the failure is built.
    QString error;
    try {
        auto flushing = m_writer->flush();
        co_await std::move(flushing);

        const std::optional<QString> sessionFile = currentSessionFile();
        if (!sessionFile) {
            // emptyFailure is typed for a path result, so only its failure side is taken over into
            // this result type.
            co_return FailureOr<ShareResult>(Left(emptyFailure().left()));
        }
        QString shared = *sessionFile;
        // The copy headed by the session report lives only as long as the share: its folder goes when
        // this frame does, however the share ended.
        std::optional<ScopedPrivateTempFolder> folder;
        // Without a session there is no report to add, so the log file itself is offered and no
        // copy is made.
        if (m_sessionContext) {
            folder.emplace(m_exportRoot, QString::fromLatin1(kLogExportFolderPrefix));
            // No period means the current session, so the name ends in "last_session". The
            // extension is fixed because the log's bytes are copied without conversion.
            shared = folder->filePath(
                log_export_naming::exportFileName(m_sessionContext.get(), std::nullopt, QStringLiteral("log")));
            writeSessionExport(shared, *m_sessionContext, *sessionFile);
        }

        const QStringList paths{shared};
        const QString subject = log_export_naming::shareSubject(m_sessionContext.get(), std::nullopt, m_subjectBase);
        auto sharing = m_shareSheet->shareFiles(paths, subject);
        const ShareResult result = co_await std::move(sharing);
        // A dismissed share is a normal result here, whereas exportWithOptions turns it into a
        // failure.
        co_return FailureOr<ShareResult>(Right(result));
    } catch (...) {
        error = describeException(std::current_exception());
    }
    co_return FailureOr<ShareResult>(Left(shareFailure(error).left()));
}

QCoro::Task<FailureOr<QString>>
ShareSheetLogExporter::exportWithOptions(LogExportFormat format, std::optional<LogLevel> minLevel,
                                         std::optional<std::chrono::microseconds> period) {
    QString error;
    try {
        m_log->d(QStringLiteral("Exporting with options: format=") + logExportFormatEnumText(format) +
                 QStringLiteral(", minLevel=") + minLevelText(minLevel));

        auto flushing = m_writer->flush();
        co_await std::move(flushing);
        // Looked up inside the try block, so an exception from the lookup ends as a share failure
        // too.
        const std::shared_ptr<LogFileParser> parser = sl().get<LogFileParser>();
        const std::shared_ptr<LogExportFormatConverter> converter = sl().get<LogExportFormatConverter>();

        const bool byFiles = log_export_naming::coversFiles(period);
        // Reading the period is valid only behind byFiles, which is false when there is none. At
        // 12:00 a period of 3 hours gives a cutoff of 09:00.
        const DateTime cutoff = byFiles ? m_clock->now().subtract(*period) : m_clock->now();
        QStringList files;
        if (byFiles) {
            for (const LogFileMetadata& file : m_store->listFiles()) {
                // Files last changed at or before the cutoff are left unparsed, which spares
                // reading old logs in full.
                if (file.modified.isAfter(cutoff)) {
                    files << file.path;
                }
            }
        } else if (const auto sessionFile = currentSessionFile()) {
            files << *sessionFile;
        }
        if (files.isEmpty()) {
            co_return emptyFailure();
        }

        std::vector<LogEntry> entries;
        for (const QString& path : files) {
            std::optional<QList<LogEntry>> parsed;
            QString parseError;
            try {
                auto parsing = parser->parseFile(path);
                parsed = co_await std::move(parsing);
            } catch (...) {
                parseError = describeException(std::current_exception());
            }
            // A file that cannot be parsed costs only its own entries; the export goes on with the
            // rest.
            if (!parsed) {
                m_log->w(QStringLiteral("Failed to parse ") + path + QStringLiteral(": ") + parseError);
                continue;
            }
            entries.insert(entries.end(), std::make_move_iterator(parsed->begin()),
                           std::make_move_iterator(parsed->end()));
        }
        // Also reached when each file failed to parse, so that case is reported as an empty export
        // and not as a share failure.
        if (entries.empty()) {
            co_return emptyFailure();
        }

        // Ordering, filtering and converting a large export runs on the background runner, so the
        // event loop keeps drawing meanwhile.
        ExportConversionInput input;
        input.format = format;
        // For a session export the cutoff above is simply the present time; passing it on would
        // drop all entries logged before now.
        if (byFiles) {
            input.cutoff = cutoff;
        }
        if (minLevel) {
            input.floor = logLevelPriority(*minLevel);
        }
        if (m_sessionContext) {
            input.header = logExportSessionHeader(format, *m_sessionContext);
        }
        input.converter = converter;
        // The input is captured by value, so work on another thread does not refer to this
        // coroutine's local variables.
        auto conversion = [input](std::vector<LogEntry> items) { return exportConversion(input, std::move(items)); };
        std::optional<QString> text;
        std::shared_ptr<IsolateRunnerInterface> runner = m_runner;
        // A runner given to the constructor comes first, then a registered one. With neither, the
        // conversion runs right here on the calling thread.
        if (!runner && sl().isRegistered<IsolateRunnerInterface>()) {
            runner = sl().get<IsolateRunnerInterface>();
        }
        if (runner) {
            auto converting =
                runner->runIfLarge<LogEntry>(std::move(conversion), std::move(entries), kExportConversionOnWorkerFrom);
            text = co_await std::move(converting);
        } else {
            text = conversion(std::move(entries));
        }
        // There were entries, but the filters removed them all. Checking before newExportPath
        // avoids creating a folder for an export with no content.
        if (!text) {
            co_return emptyFailure();
        }

        const QString path = newExportPath(
            log_export_naming::exportFileName(m_sessionContext.get(), period, logExportFormatExtension(format)));
        writeText(path, *text);

        const QStringList paths{path};
        const QString subject = log_export_naming::shareSubject(m_sessionContext.get(), period, m_subjectBase);
        auto sharing = m_shareSheet->shareFiles(paths, subject);
        const ShareResult shared = co_await std::move(sharing);
        // The caller gets a failure of its own kind for this, so it can tell a user's choice from
        // an error.
        if (shared == ShareResult::dismissed) {
            co_return FailureOr<QString>(Left(LogExportDismissedFailure(kLogExportDismissedMessage)));
        }
        co_return FailureOr<QString>(Right(path));
    } catch (...) {
        error = describeException(std::current_exception());
    }
    // Logged before returning because the failure carries only text; exportCurrentLogs returns its
    // failure without a log entry.
    m_log->e(QStringLiteral("Export with options failed: ") + error, nullptr, LogError(error));
    co_return shareFailure(error);
}

} // namespace tovrin
