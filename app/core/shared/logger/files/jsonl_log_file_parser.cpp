#include "core/shared/logger/files/jsonl_log_file_parser.h"

#include "core/util/json.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace tovrin {

namespace {

// Plain data handed to the reading function, wherever it runs.
struct JsonlParseJob {
    QString path;
    QString name;
    qint64 totalBytes = 0;
    DateTime modified;
    LogParseObserver observer;
};

bool jsonlParserIsBlank(QByteArrayView line) {
    for (const char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
            return false;
        }
    }
    return true;
}

// Runs fn on the event loop later; from a worker thread too.
void jsonlParserPost(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QList<LogEntry> jsonlParserRead(const JsonlParseJob& job) {
    const auto cancelled = [&job] { return job.observer.cancellation && job.observer.cancellation->isCancelled(); };
    QFile file(job.path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) {
            throw LogFileRefusedException(QStringLiteral("Log file no longer exists: ") + job.name);
        }
        throw TovrinException(QStringLiteral("Cannot read log file %1: %2").arg(job.name, file.errorString()));
    }
    QList<LogEntry> entries;
    DateTime rawTime = job.modified;
    bool firstHandedOn = false;
    const auto take = [&](QByteArrayView line) {
        std::optional<LogEntry> entry = JsonlLogFileParser::parseLine(line, rawTime);
        if (!entry) {
            return;
        }
        // An unreadable line carries rawTime already, so every line leaves the time for the next.
        rawTime = entry->timestamp;
        entries.append(std::move(*entry));
        if (!firstHandedOn && job.observer.onFirstEntries && entries.size() == LogFileParser::kFirstEntries) {
            firstHandedOn = true;
            jsonlParserPost([callback = job.observer.onFirstEntries, first = entries] { callback(first); });
        }
    };
    QByteArray carry;
    qint64 bytesRead = 0;
    // A file still being written may grow after the size check: never read past the limit.
    while (bytesRead < JsonlLogFileParser::kMaxFileBytes) {
        if (cancelled()) {
            throw LogParseCancelledException(QStringLiteral("Log parsing cancelled"));
        }
        const qint64 want = std::min(JsonlLogFileParser::kBlockBytes, JsonlLogFileParser::kMaxFileBytes - bytesRead);
        QByteArray block = file.read(want);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                throw TovrinException(QStringLiteral("Cannot read log file %1: %2").arg(job.name, file.errorString()));
            }
            break;
        }
        bytesRead += block.size();
        if (!carry.isEmpty()) {
            block.prepend(carry);
            carry.clear();
        }
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = block.indexOf('\n', start);
            if (end < 0) {
                break;
            }
            take(QByteArrayView(block).sliced(start, end - start));
            start = end + 1;
        }
        carry = block.sliced(start);
        if (job.observer.onProgress) {
            jsonlParserPost(
                [callback = job.observer.onProgress,
                 progress = LogParseProgress{bytesRead, job.totalBytes, entries.size()}] { callback(progress); });
        }
    }
    if (!carry.isEmpty()) {
        take(carry);
    }
    if (!firstHandedOn && job.observer.onFirstEntries && !entries.isEmpty()) {
        jsonlParserPost([callback = job.observer.onFirstEntries, first = entries.mid(0, LogFileParser::kFirstEntries)] {
            callback(first);
        });
    }
    return entries;
}

} // namespace

JsonlLogFileParser::JsonlLogFileParser(std::shared_ptr<IsolateRunnerInterface> runner) : m_runner(std::move(runner)) {}

std::optional<LogEntry> JsonlLogFileParser::parseLine(QByteArrayView line, const DateTime& rawTime) {
    if (jsonlParserIsBlank(line)) {
        return std::nullopt;
    }
    const QByteArray bytes = line.toByteArray();
    try {
        const Json json = parseJson(bytes);
        if (json.is_object()) {
            return LogEntry::fromJson(json);
        }
    } catch (...) {
        // Perhaps only the text is broken: decoded with replacement characters, it may still read.
        if (!line.isValidUtf8()) {
            try {
                const Json json = parseJson(QString::fromUtf8(bytes));
                if (json.is_object()) {
                    return LogEntry::fromJson(json);
                }
            } catch (...) {
                // Falls through to the raw-text entry.
            }
        }
    }
    LogEntry raw;
    raw.timestamp = rawTime;
    raw.level = LogLevel::debug;
    raw.category = LogCategory::general;
    raw.message = QString::fromUtf8(bytes);
    return raw;
}

QString JsonlLogFileParser::sizeText(qint64 bytes) {
    constexpr double kKiB = 1024.0;
    const auto value = static_cast<double>(bytes);
    if (bytes >= 1024LL * 1024 * 1024) {
        return QString::number(value / (kKiB * kKiB * kKiB), 'f', 1) + QStringLiteral(" GB");
    }
    if (bytes >= 1024LL * 1024) {
        return QString::number(value / (kKiB * kKiB), 'f', 1) + QStringLiteral(" MB");
    }
    if (bytes >= 1024) {
        return QString::number(value / kKiB, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(bytes) + QStringLiteral(" B");
}

QCoro::Task<QList<LogEntry>> JsonlLogFileParser::parseFile(QString path) {
    auto parsing = parseFileObserved(std::move(path), {});
    co_return co_await std::move(parsing);
}

QCoro::Task<QList<LogEntry>> JsonlLogFileParser::parseFileObserved(QString path, LogParseObserver observer) {
    const QFileInfo info(path);
    JsonlParseJob job;
    job.path = path;
    job.name = info.fileName().isEmpty() ? path : info.fileName();
    if (!info.exists()) {
        throw LogFileRefusedException(QStringLiteral("Log file no longer exists: ") + job.name);
    }
    if (!info.isFile()) {
        throw TovrinException(QStringLiteral("Cannot read log file %1: not a file").arg(job.name));
    }
    // Size first: nothing of a file too large is read.
    job.totalBytes = info.size();
    if (job.totalBytes > kMaxFileBytes) {
        throw LogFileRefusedException(job.name + QStringLiteral(" is ") + sizeText(job.totalBytes) +
                                      QStringLiteral("; files up to 256 MB can be analysed"));
    }
    job.modified = DateTime::fromQDateTime(info.lastModified()).toLocal();
    job.observer = std::move(observer);
    if (job.totalBytes < kBackgroundBytes) {
        co_return jsonlParserRead(job);
    }
    // Plain data in and out: the worker shares nothing with the event loop but the posted callbacks and
    // the cancellation flag, and logs nothing.
    auto parsing = m_runner->run([](JsonlParseJob input) { return jsonlParserRead(input); }, std::move(job));
    co_return co_await std::move(parsing);
}

} // namespace tovrin
