#include "core/shared/logger/files/jsonl_log_file_parser.h"

#include "core/error/exceptions.h"
#include "core/util/json.h"

#include <QFile>
#include <QStringDecoder>

namespace tovrin {

JsonlLogFileParser::JsonlLogFileParser(std::shared_ptr<IsolateRunnerInterface> runner,
                                       std::shared_ptr<const WallClock> clock)
    : m_runner(std::move(runner)), m_clock(std::move(clock)) {}

QList<LogEntry> JsonlLogFileParser::parseLines(const std::vector<QString>& lines, const DateTime& parsedAt) {
    QList<LogEntry> entries;
    entries.reserve(static_cast<qsizetype>(lines.size()));
    for (const QString& line : lines) {
        try {
            const Json json = parseJson(line);
            if (json.is_object()) {
                entries.append(LogEntry::fromJson(json));
                continue;
            }
        } catch (...) {
            // Falls through to the raw-text entry.
        }
        LogEntry raw;
        raw.timestamp = parsedAt;
        raw.level = LogLevel::debug;
        raw.category = LogCategory::general;
        raw.message = line;
        entries.append(std::move(raw));
    }
    return entries;
}

QCoro::Task<QList<LogEntry>> JsonlLogFileParser::parseFile(QString path) {
    QFile file(path);
    if (!file.exists()) {
        co_return QList<LogEntry>();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw TovrinException(QStringLiteral("Cannot read log file %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatException(QStringLiteral("Log file %1 is not valid UTF-8").arg(path));
    }
    std::vector<QString> lines;
    for (const QStringView line : QStringTokenizer(text, QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            lines.push_back(line.toString());
        }
    }
    if (lines.empty()) {
        co_return QList<LogEntry>();
    }
    const DateTime parsedAt = m_clock->now();
    // Plain data in and out: the worker shares nothing with the event loop and logs nothing.
    auto parse = [parsedAt](std::vector<QString> input) { return parseLines(input, parsedAt); };
    QList<LogEntry> entries = co_await m_runner->runIfLarge(std::move(parse), std::move(lines), kBackgroundThreshold);
    co_return entries;
}

} // namespace tovrin
