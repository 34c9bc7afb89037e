#pragma once

// What the recording and replay benchmarks share: the application's database options, a raw SQLite
// connection with exactly the settings the application's connection has, the application's logging
// pipeline, and running a coroutine to completion.

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/default_logger_factory.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/logging_query_interceptor.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/util/monotonic_clock.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"

#include <QDir>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::bench {

using StopWatch = std::chrono::steady_clock;

inline double seconds(StopWatch::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <typename T>
QCoro::Task<void> captureResult(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error,
                                QEventLoop& loop) {
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    loop.quit();
}

inline QCoro::Task<void> captureDone(QCoro::Task<void> task, bool& done, std::exception_ptr& error, QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

// Runs the task to completion on a nested event loop (workers and timers keep running meanwhile).
template <typename T>
T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    auto runner = captureResult(std::move(task), value, error, loop);
    if (!value && !error) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

inline void awaitVoid(QCoro::Task<void>&& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto runner = captureDone(std::move(task), done, error, loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// The options Database::openConnection gives the application's database (its statements go through
// the logging query interceptor), on a file of the benchmark's own.
inline db::Database::Options applicationDatabaseOptions(const QString& path) {
    db::Database::Options options;
    options.path = path;
    options.interceptor = std::make_shared<LoggingQueryInterceptor>(std::make_shared<SteadyMonotonicClock>(),
                                                                    db::Database::kSlowStatementMs);
    options.migrationServices = [] { return db::MigrationServices(); };
    return options;
}

// Every per-connection setting SQLite lets a connection read back. The baseline copies them from a
// connection the application opened, so it runs with whatever the application runs with.
inline const std::vector<const char*>& connectionPragmas() {
    static const std::vector<const char*> names = {
        "journal_mode",       "synchronous",         "foreign_keys", "busy_timeout",    "cache_size",
        "cache_spill",        "temp_store",          "mmap_size",    "locking_mode",    "wal_autocheckpoint",
        "journal_size_limit", "secure_delete",       "threads",      "automatic_index", "recursive_triggers",
        "cell_size_check",    "defer_foreign_keys",  "query_only",   "trusted_schema",  "ignore_check_constraints",
        "fullfsync",          "checkpoint_fullfsync"};
    return names;
}

inline QString pragmaText(const std::vector<db::SqlRow>& rows) {
    if (rows.empty() || rows.front().size() == 0) {
        return QString();
    }
    const db::SqlValue& value = rows.front().entries().front().second;
    if (value.isInteger()) {
        return QString::number(value.toInteger());
    }
    return value.isText() ? value.toText() : QString();
}

using ConnectionSettings = std::vector<std::pair<QString, QString>>;

// The settings of the application's connection, read from a Database opened on a scratch file.
inline ConnectionSettings applicationConnectionSettings(const QString& scratchFile) {
    db::Database database(applicationDatabaseOptions(scratchFile));
    ConnectionSettings settings;
    for (const char* name : connectionPragmas()) {
        const QString pragma = QString::fromLatin1(name);
        const QString value = pragmaText(database.connection().select(QStringLiteral("PRAGMA ") + pragma));
        if (!value.isEmpty()) {
            settings.emplace_back(pragma, value);
        }
    }
    return settings;
}

// The settings as one line for the report's context.
inline std::string describeSettings(const ConnectionSettings& settings) {
    QStringList parts;
    for (const auto& [name, value] : settings) {
        parts << name + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' ')).toStdString();
}

// A connection on the C API opened as SqliteConnection opens its own, with the settings given, checked
// after they are applied: the baseline must not run with anything the application does not.
class RawConnection {
public:
    RawConnection(const QString& path, const ConnectionSettings& settings) {
        const int code = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (code != SQLITE_OK) {
            sqlite3_close(m_db);
            throw std::runtime_error("cannot open " + path.toStdString());
        }
        sqlite3_extended_result_codes(m_db, 1);
        for (const auto& [name, value] : settings) {
            exec((QStringLiteral("PRAGMA ") + name + QStringLiteral(" = ") + value).toUtf8().constData());
        }
        for (const auto& [name, value] : settings) {
            const QString actual = readPragma(name);
            if (actual.compare(value, Qt::CaseInsensitive) != 0) {
                throw std::runtime_error("raw connection's " + name.toStdString() + " is " + actual.toStdString() +
                                         ", the application's " + value.toStdString());
            }
        }
    }
    ~RawConnection() {
        for (sqlite3_stmt* statement : m_statements) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(m_db);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    sqlite3* handle() const { return m_db; }

    void check(int code) const {
        if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }
    void exec(const char* sql) const {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message != nullptr ? message : "error";
            sqlite3_free(message);
            throw std::runtime_error(text + " in " + sql);
        }
    }
    // Prepared once; finalized with the connection.
    sqlite3_stmt* prepare(const QString& sql) {
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr));
        m_statements.push_back(statement);
        return statement;
    }
    void bind(sqlite3_stmt* statement, int index, const db::SqlValue& value) const {
        if (value.isNull()) {
            check(sqlite3_bind_null(statement, index));
        } else if (value.isInteger()) {
            check(sqlite3_bind_int64(statement, index, value.toInteger()));
        } else if (value.isReal()) {
            check(sqlite3_bind_double(statement, index, value.toReal()));
        } else if (value.isText()) {
            const QByteArray utf8 = value.toText().toUtf8();
            check(
                sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
        } else {
            const QByteArray blob = value.toBlob();
            check(
                sqlite3_bind_blob(statement, index, blob.constData(), static_cast<int>(blob.size()), SQLITE_TRANSIENT));
        }
    }
    void run(sqlite3_stmt* statement, const db::SqlParams& params) const {
        for (std::size_t i = 0; i < params.size(); ++i) {
            bind(statement, static_cast<int>(i + 1), params[i]);
        }
        check(sqlite3_step(statement));
        check(sqlite3_reset(statement));
    }

private:
    QString readPragma(const QString& name) const {
        sqlite3_stmt* statement = nullptr;
        check(
            sqlite3_prepare_v2(m_db, (QStringLiteral("PRAGMA ") + name).toUtf8().constData(), -1, &statement, nullptr));
        QString value;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            value = text != nullptr ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
        }
        sqlite3_finalize(statement);
        return value;
    }

    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

class NoShareSheet final : public ShareSheet {
public:
    QCoro::Task<ShareResult> shareFiles(QStringList, QString) override { co_return ShareResult::dismissed; }
};

// The logging pipeline the application starts with (the default factory with the start-up
// configuration: debug level, console, history, session log files), its files in `folder`. The
// console's standard error goes to a file there too, so the lines cost what they cost to a file.
class ApplicationLogging {
public:
    explicit ApplicationLogging(const QString& folder) {
        std::fflush(stderr);
        m_savedStandardError = ::dup(STDERR_FILENO);
        const int console = ::open(QDir(folder).filePath(QStringLiteral("console.log")).toUtf8().constData(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (console >= 0) {
            ::dup2(console, STDERR_FILENO);
            ::close(console);
        }
        DefaultLoggerFactory::Platform platform;
        platform.applicationSupportDir = [folder]() -> std::optional<QString> { return folder; };
        platform.deviceInfo = std::make_shared<QtDeviceInfoService>();
        platform.packageInfo = std::make_shared<BuildPackageInfoProvider>();
        platform.scheduler = std::make_shared<QtScheduler>();
        platform.clock = std::make_shared<SystemWallClock>();
        platform.shareSheet = std::make_shared<NoShareSheet>();
        DefaultLoggerFactory factory;
        awaitVoid(factory.initialize(LoggerConfigData::dev(), platform, &sl()));
        m_writer = sl().isRegistered<LogFileWriter>() ? sl().get<LogFileWriter>() : nullptr;
    }
    ~ApplicationLogging() {
        try {
            if (m_writer) {
                awaitVoid(m_writer->close());
            }
        } catch (...) {
            // Closing a benchmark's log file has nothing to report to.
        }
        AppLogger::uninstall();
        ConsoleLogger::instance().setSinks({});
        sl().reset();
        std::fflush(stderr);
        if (m_savedStandardError >= 0) {
            ::dup2(m_savedStandardError, STDERR_FILENO);
            ::close(m_savedStandardError);
        }
    }
    ApplicationLogging(const ApplicationLogging&) = delete;
    ApplicationLogging& operator=(const ApplicationLogging&) = delete;

    // Writes out the lines the session file still holds: part of what the logged work costs.
    void flush() {
        if (m_writer) {
            awaitVoid(m_writer->flush());
        }
        std::fflush(stderr);
    }

private:
    int m_savedStandardError = -1;
    std::shared_ptr<LogFileWriter> m_writer;
};

// Seconds of CPU the calling thread has used: set beside a hold's length, it tells the loop's own work
// from time the thread waited or was not given a processor.
inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The machine's one-minute load average, for reading the figures beside it.
inline double loadAverage() {
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(file);
    }
    return load;
}

// What one iteration measured: the work and the raw insert of the very same rows, in seconds.
struct AgainstRaw {
    double seconds = 0;
    double rawSeconds = 0;
};

// Runs the iterations (`measure` gets the run number, from 1), times each by its work, and reports
// records/s, the raw rate, their ratio, and both mean times as "<name>_ms" and "raw_ms".
inline void measureAgainstRaw(benchmark::State& state, const std::string& name, double records,
                              const std::function<AgainstRaw(int)>& measure) {
    double total = 0;
    double rawTotal = 0;
    int run = 0;
    for (auto _ : state) {
        try {
            const AgainstRaw measured = measure(++run);
            total += measured.seconds;
            rawTotal += measured.rawSeconds;
            state.SetIterationTime(measured.seconds);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    const double rate = records * run / total;
    const double rawRate = records * run / rawTotal;
    state.counters["records_per_s"] = rate;
    state.counters["raw_records_per_s"] = rawRate;
    state.counters["ratio_to_raw"] = rate / rawRate;
    state.counters[name + "_ms"] = 1000.0 * total / run;
    state.counters["raw_ms"] = 1000.0 * rawTotal / run;
}

// The runs of an against-raw benchmark, each with the application's logging (1) and without (0):
// 10,000 records three times, and 100,000 once, repeated three times.
inline void smallRuns(benchmark::internal::Benchmark* b) {
    b->ArgNames({"records", "logger"})->Args({10000, 1})->Args({10000, 0})->Iterations(3);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}
inline void largeRuns(benchmark::internal::Benchmark* b) {
    b->ArgNames({"records", "logger"})->Args({100000, 1})->Args({100000, 0})->Iterations(1)->Repetitions(3);
    b->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace tovrin::bench
