/*
 * Reads a log file of one JSON object per line into a list of entries. parseFileObserved checks
 * existence, kind and size, then hands a JsonlParseJob to jsonlParserRead, directly for small
 * files and through the runner for larger ones. That function cuts the file into lines block by
 * block and passes them to one JsonlLineReader, whose caches last for that read. A line that
 * cannot be read as an entry becomes a raw-text entry, so only blank lines are dropped. Progress
 * and first entries are posted to the event loop, while cancellation is checked before each block.
 */
#include "core/shared/logger/files/jsonl_log_file_parser.h"

#include "core/util/json.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <limits>
#include <string>
#include <unordered_map>

namespace tovrin {

namespace {

// Plain data handed to the reading function, wherever it runs.
struct JsonlParseJob {
    QString path;
    // Used in error messages.
    QString name;
    // The size at the check, used as the total for progress. A file that grows meanwhile can make
    // the bytes read exceed it.
    qint64 totalBytes = 0;
    // The time given to raw lines that come before the first readable entry.
    DateTime modified;
    // Both callbacks and the cancellation flag may be empty; they are tested before use.
    LogParseObserver observer;
};

// The month indexes the table, so it must be 1 to 12; the caller tests that first.
int jsonlParserDaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// An empty line is blank too. The carriage return counts as blank so that an empty line ending in
// CR LF is dropped; the line feed needs no test, as lines are cut there.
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
    // Without an application object there is no event loop to run on, and the call is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    // Queued even when posted from the event loop's own thread, so a callback never runs in the
    // middle of the reading code.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Turns lines into entries, keeping what repeats from one line to the next: the local time of the
// current minute, and the texts of levels, categories, tags and session ids. The result is exactly
// that of LogEntry::fromJson over the parsed line; this only avoids its copies and look-ups.
class JsonlLineReader {
public:
    // Gives no value only for a blank line. rawTime is used only when the line ends up as raw
    // text.
    std::optional<LogEntry> read(QByteArrayView line, const DateTime& rawTime) {
        if (jsonlParserIsBlank(line)) {
            return std::nullopt;
        }
        try {
            // Valid JSON that is not an object, such as 42, throws nothing and goes on to the
            // raw-text entry below. A field of the wrong type throws out of fromObject, so the
            // whole line becomes raw text and no half-filled entry gets out.
            Json json = Json::parse(line.cbegin(), line.cend());
            if (json.is_object()) {
                return fromObject(json);
            }
        } catch (...) {
            // Perhaps only the text is broken: decoded with replacement characters, it may still read.
            if (!line.isValidUtf8()) {
                try {
                    Json json = parseJson(QString::fromUtf8(line));
                    if (json.is_object()) {
                        return fromObject(json);
                    }
                } catch (...) {
                    // Falls through to the raw-text entry.
                }
            }
        }
        LogEntry raw;
        // Carries the time of the line before, so text spread over several lines, such as a stack
        // trace, stays with the entry it follows.
        raw.timestamp = rawTime;
        raw.level = LogLevel::debug;
        raw.category = LogCategory::general;
        raw.message = QString::fromUtf8(line);
        return raw;
    }

private:
    // Distinct texts kept per file; a foreign file with endless variety just stops being shared.
    static constexpr std::size_t kMaxKept = 256;

    // The last local minute converted. The starting hour of -1 matches no parsed hour, so the
    // first local stamp always fills it.
    struct LocalMinute {
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = -1;
        int minute = -1;
        // Milliseconds since the epoch of second 0, when every second of the minute has the same offset.
        std::optional<qint64> startMs;
    };

    // Caught in read(), which then falls back to raw text. Being noreturn, it lets wholeNumber end
    // without a return.
    [[noreturn]] static void wrongType(const std::string& key) {
        throw FormatException(QStringLiteral("Field '%1' has the wrong type").arg(QString::fromStdString(key)));
    }

    // For texts that tend to differ from line to line, where a look-up would only add cost;
    // repeated ones go through keptText.
    static QString text(const Json& value, const std::string& key) {
        if (!value.is_string()) {
            wrongType(key);
        }
        return QString::fromStdString(value.get_ref<const std::string&>());
    }

    // For tags, file names and session ids, which share one map and its limit. QString shares its
    // data between copies, so entries with the same text point to one buffer.
    QString keptText(const Json& value, const std::string& key) {
        if (!value.is_string()) {
            wrongType(key);
        }
        const std::string& bytes = value.get_ref<const std::string&>();
        if (const auto it = m_texts.find(bytes); it != m_texts.end()) {
            return it->second;
        }
        QString decoded = QString::fromStdString(bytes);
        // Once 256 texts are kept nothing is evicted: the known ones are still found, and a new
        // one is decoded each time it comes up.
        if (m_texts.size() < kMaxKept) {
            m_texts.emplace(bytes, decoded);
        }
        return decoded;
    }

    LogLevel level(const Json& value, const std::string& key) {
        if (!value.is_string()) {
            wrongType(key);
        }
        const std::string& name = value.get_ref<const std::string&>();
        if (const auto it = m_levels.find(name); it != m_levels.end()) {
            return it->second;
        }
        // An unknown name reads as debug, and that result is kept as well, so the name is looked
        // up once while there is room.
        const LogLevel found = logLevelFromName(QString::fromStdString(name)).value_or(LogLevel::debug);
        if (m_levels.size() < kMaxKept) {
            m_levels.emplace(name, found);
        }
        return found;
    }

    LogCategory category(const Json& value, const std::string& key) {
        if (!value.is_string()) {
            wrongType(key);
        }
        const std::string& name = value.get_ref<const std::string&>();
        if (const auto it = m_categories.find(name); it != m_categories.end()) {
            return it->second;
        }
        // An unknown name falls back to general and is remembered like a known one.
        const LogCategory found = logCategoryFromName(QString::fromStdString(name)).value_or(LogCategory::general);
        if (m_categories.size() < kMaxKept) {
            m_categories.emplace(name, found);
        }
        return found;
    }

    static qint64 wholeNumber(const Json& value, const std::string& key) {
        // Must come before the integer test, which is true for unsigned numbers too. The parser
        // stores numbers without a minus sign as unsigned, so 9223372036854775808, one above the
        // signed maximum, is refused here and does not wrap to a negative.
        if (value.is_number_unsigned()) {
            const auto number = value.get<quint64>();
            if (number > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
                wrongType(key);
            }
            return static_cast<qint64>(number);
        }
        if (value.is_number_integer()) {
            return value.get<qint64>();
        }
        // Numbers with a fraction part end here, even 12.0.
        wrongType(key);
    }

    // Returns the same object it was given, so the check can be wrapped around an argument.
    static const Json& map(const Json& value, const std::string& key) {
        if (!value.is_object()) {
            wrongType(key);
        }
        return value;
    }

    DateTime timestamp(const Json& value, const std::string& key) {
        if (!value.is_string()) {
            wrongType(key);
        }
        const std::string& stamp = value.get_ref<const std::string&>();
        // Tries the cheap reader for the log's own form first; no value from it means "not this
        // form", not an error.
        if (const auto fast = fixedFormTime(stamp)) {
            return *fast;
        }
        return parseLogTimestamp(QString::fromStdString(stamp));
    }

    // The form the log writes, "2026-03-05T09:41:07.254" with three more digits when the microseconds
    // are non-zero and "Z" for UTC, read digit by digit. Anything else (other forms, fields out of
    // range) is left to the general reader.
    std::optional<DateTime> fixedFormTime(const std::string& stamp) {
        const std::size_t size = stamp.size();
        const bool utc = size > 0 && stamp[size - 1] == 'Z';
        const std::size_t length = utc ? size - 1 : size;
        // 23 characters end in milliseconds and 26 in microseconds, not counting the Z. This test
        // must come before the indexing below, which relies on at least that many characters.
        if (length != 23 && length != 26) {
            return std::nullopt;
        }
        const char* s = stamp.data();
        if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.') {
            return std::nullopt;
        }
        bool ok = true;
        // Builds the value digit by digit, so "41" is 4 * 10 + 1. A non-digit clears ok, and the 0
        // returned then is never used because ok is tested before the fields.
        const auto number = [s, &ok](std::size_t at, std::size_t width) {
            int value = 0;
            for (std::size_t i = at; i < at + width; ++i) {
                if (s[i] < '0' || s[i] > '9') {
                    ok = false;
                    return 0;
                }
                value = value * 10 + (s[i] - '0');
            }
            return value;
        };
        const int year = number(0, 4);
        const int month = number(5, 2);
        const int day = number(8, 2);
        const int hour = number(11, 2);
        const int minute = number(14, 2);
        const int second = number(17, 2);
        const int millisecond = number(20, 3);
        const int microsecond = length == 26 ? number(23, 3) : 0;
        // The month range is tested before jsonlParserDaysInMonth, which uses it as an index; the
        // order of these conditions matters.
        if (!ok || year < 1000 || month < 1 || month > 12 || day < 1 || day > jsonlParserDaysInMonth(year, month) ||
            hour > 23 || minute > 59 || second > 59) {
            return std::nullopt;
        }
        if (utc) {
            return DateTime::utc(year, month, day, hour, minute, second, millisecond, microsecond);
        }
        const qint64 microsOfSecond = millisecond * 1000LL + microsecond;
        LocalMinute& m = m_minute;
        // Log lines come mostly in time order, so many of them fall in the same minute and need no
        // time zone look-up.
        if (m.year != year || m.month != month || m.day != day || m.hour != hour || m.minute != minute) {
            // A zone change inside the minute shows as first and last second not 59 s apart; that
            // minute is then converted second by second.
            const QDate date(year, month, day);
            const qint64 first = QDateTime(date, QTime(hour, minute, 0), Qt::LocalTime).toMSecsSinceEpoch();
            const qint64 last = QDateTime(date, QTime(hour, minute, 59), Qt::LocalTime).toMSecsSinceEpoch();
            m = LocalMinute{year, month,  day,
                            hour, minute, last - first == 59'000 ? std::optional<qint64>(first) : std::nullopt};
        }
        // For 09:41:07.254 in a kept minute this is the start of 09:41 plus 7000 ms; the 254000
        // microseconds of the fraction are added in the next step.
        const qint64 ms =
            m.startMs
                ? *m.startMs + second * 1000LL
                : QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime).toMSecsSinceEpoch();
        return DateTime::fromMicrosecondsSinceEpoch(ms * 1000 + microsOfSecond, false);
    }

    // Each key of the object once; a missing key and a null value both mean no value.
    LogEntry fromObject(Json& object) {
        LogEntry entry;
        // The timestamp is the one required field; a null one is skipped and counts as missing.
        bool stamped = false;
        for (auto& [key, value] : object.get_ref<Json::object_t&>()) {
            if (value.is_null()) {
                continue;
            }
            if (key == "id") {
                entry.id = text(value, key);
            } else if (key == "timestamp") {
                entry.timestamp = timestamp(value, key);
                stamped = true;
            } else if (key == "level") {
                entry.level = level(value, key);
            } else if (key == "message") {
                entry.message = text(value, key);
            } else if (key == "tag") {
                entry.tag = keptText(value, key);
            } else if (key == "category") {
                entry.category = category(value, key);
            } else if (key == "exception") {
                entry.exception = text(value, key);
            } else if (key == "stackTrace") {
                entry.stackTrace = text(value, key);
            } else if (key == "fileName") {
                entry.fileName = keptText(value, key);
            } else if (key == "lineNumber") {
                entry.lineNumber = wholeNumber(value, key);
            } else if (key == "data") {
                // Only the check matters here, the returned reference is not needed. It must come
                // before the move, which leaves the value emptied.
                map(value, key);
                entry.data = std::move(value);
            } else if (key == "sessionId") {
                entry.sessionId = keptText(value, key);
            } else if (key == "breadcrumbs") {
                if (!value.is_array()) {
                    wrongType(key);
                }
                QList<Breadcrumb> crumbs;
                crumbs.reserve(static_cast<qsizetype>(value.size()));
                for (const Json& item : value) {
                    // A single item that is not an object throws, and the whole line then becomes
                    // raw text.
                    crumbs.append(Breadcrumb::fromJson(map(item, key)));
                }
                entry.breadcrumbs = std::move(crumbs);
            } else if (key == "networkMetrics") {
                entry.networkMetrics = NetworkMetrics::fromJson(map(value, key));
            } else if (key == "userActionMetrics") {
                entry.userActionMetrics = UserActionMetrics::fromJson(map(value, key));
            } else if (key == "databaseMetrics") {
                entry.databaseMetrics = DatabaseMetrics::fromJson(map(value, key));
            } else if (key == "connectionQualityMetrics") {
                entry.connectionQualityMetrics = ConnectionQualityMetrics::fromJson(map(value, key));
            }
        }
        if (!stamped) {
            throw FormatException(QStringLiteral("Missing required field 'timestamp'"));
        }
        return entry;
    }

    LocalMinute m_minute;
    // Keyed by the UTF-8 bytes as parsed, so a hit needs no decoding.
    std::unordered_map<std::string, QString> m_texts;
    std::unordered_map<std::string, LogLevel> m_levels;
    std::unordered_map<std::string, LogCategory> m_categories;
};

// May run on a worker thread: it works on the job and its own local objects, and reaches the event
// loop only through jsonlParserPost.
QList<LogEntry> jsonlParserRead(const JsonlParseJob& job) {
    const auto cancelled = [&job] { return job.observer.cancellation && job.observer.cancellation->isCancelled(); };
    QFile file(job.path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The file may vanish between the check in parseFileObserved and this open; it then gets
        // the same refusal as one missing from the start.
        if (!file.exists()) {
            throw LogFileRefusedException(QStringLiteral("Log file no longer exists: ") + job.name);
        }
        throw TovrinException(QStringLiteral("Cannot read log file %1: %2").arg(job.name, file.errorString()));
    }
    QList<LogEntry> entries;
    JsonlLineReader reader;
    DateTime rawTime = job.modified;
    bool firstHandedOn = false;
    const auto take = [&](QByteArrayView line) {
        std::optional<LogEntry> entry = reader.read(line, rawTime);
        if (!entry) {
            return;
        }
        // An unreadable line carries rawTime already, so every line leaves the time for the next.
        rawTime = entry->timestamp;
        entries.append(std::move(*entry));
        // The list grows by one entry at a time, so its size equals kFirstEntries exactly once.
        if (!firstHandedOn && job.observer.onFirstEntries && entries.size() == LogFileParser::kFirstEntries) {
            firstHandedOn = true;
            // The callback gets a list of its own: the next append detaches entries from the
            // shared data, so reading on does not change what was posted.
            jsonlParserPost([callback = job.observer.onFirstEntries, first = entries] { callback(first); });
        }
    };
    // The unfinished line at the end of a block. Cutting at line feed bytes and joining before
    // decoding means a UTF-8 character split between two blocks is whole again when it is read.
    QByteArray carry;
    qint64 bytesRead = 0;
    // A file still being written may grow after the size check: never read past the limit.
    while (bytesRead < JsonlLogFileParser::kMaxFileBytes) {
        if (cancelled()) {
            throw LogParseCancelledException(QStringLiteral("Log parsing cancelled"));
        }
        // The last request shrinks to what is left: a limit of 10 with blocks of 4 would ask for
        // 4, 4 and 2.
        const qint64 want = std::min(JsonlLogFileParser::kBlockBytes, JsonlLogFileParser::kMaxFileBytes - bytesRead);
        QByteArray block = file.read(want);
        // An empty result means either the end of the file or a failure; only error() tells them
        // apart.
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                throw TovrinException(QStringLiteral("Cannot read log file %1: %2").arg(job.name, file.errorString()));
            }
            break;
        }
        // Counted before the carried bytes are put in front, as those were already counted with
        // the block before.
        bytesRead += block.size();
        if (!carry.isEmpty()) {
            block.prepend(carry);
            carry.clear();
        }
        qsizetype start = 0;
        for (;;) {
            // A block "a\nb\nc" gives the lines a and b and carries c; if the next block starts
            // with "d\n", the line read is cd.
            const qsizetype end = block.indexOf('\n', start);
            if (end < 0) {
                break;
            }
            // The view points into block and is valid only during this call; the entry made from
            // it holds its own text.
            take(QByteArrayView(block).sliced(start, end - start));
            start = end + 1;
        }
        carry = block.sliced(start);
        // Posted once per block, after its lines are taken, so the entry count matches the
        // complete lines read so far.
        if (job.observer.onProgress) {
            jsonlParserPost(
                [callback = job.observer.onProgress,
                 progress = LogParseProgress{bytesRead, job.totalBytes, entries.size()}] { callback(progress); });
        }
    }
    // The last line may lack a line feed. If it was cut off while being written, it usually ends
    // up as a raw-text entry.
    if (!carry.isEmpty()) {
        take(carry);
    }
    // For files with fewer than kFirstEntries entries, hands on what there is, so the callback is
    // posted at most once, and not at all for a file without entries.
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
    // A new reader for a single line, so nothing is remembered between calls; the rules are those
    // of a whole file.
    JsonlLineReader reader;
    return reader.read(line, rawTime);
}

// Steps of 1024 with one decimal: 1023 gives "1023 B" and 1536 gives "1.5 KB". The unit is chosen
// before rounding, so 1048575 reads "1024.0 KB".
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
    // An empty observer: no callbacks and no cancellation, otherwise the same path.
    auto parsing = parseFileObserved(std::move(path), {});
    co_return co_await std::move(parsing);
}

QCoro::Task<QList<LogEntry>> JsonlLogFileParser::parseFileObserved(QString path, LogParseObserver observer) {
    const QFileInfo info(path);
    JsonlParseJob job;
    job.path = path;
    // A path that ends in a slash has no file name, so messages show the whole path.
    job.name = info.fileName().isEmpty() ? path : info.fileName();
    if (!info.exists()) {
        throw LogFileRefusedException(QStringLiteral("Log file no longer exists: ") + job.name);
    }
    // Folders exist as well, so they need a test of their own.
    if (!info.isFile()) {
        throw TovrinException(QStringLiteral("Cannot read log file %1: not a file").arg(job.name));
    }
    // Size first: nothing of a file too large is read.
    job.totalBytes = info.size();
    // A file of exactly the limit is still accepted.
    if (job.totalBytes > kMaxFileBytes) {
        throw LogFileRefusedException(job.name + QStringLiteral(" is ") + sizeText(job.totalBytes) +
                                      QStringLiteral("; files up to 256 MB can be analysed"));
    }
    job.modified = DateTime::fromQDateTime(info.lastModified()).toLocal();
    job.observer = std::move(observer);
    // Small files are read right here, without a worker, and hold the event loop meanwhile; their
    // posted callbacks therefore run only after the reading is done.
    if (job.totalBytes < kBackgroundBytes) {
        co_return jsonlParserRead(job);
    }
    // Plain data in and out: the worker shares nothing with the event loop but the posted callbacks and
    // the cancellation flag, and logs nothing.
    auto parsing = m_runner->run([](JsonlParseJob input) { return jsonlParserRead(input); }, std::move(job));
    co_return co_await std::move(parsing);
}

} // namespace tovrin
