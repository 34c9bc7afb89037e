/*
 * Works out at start-up what ended a previous run that left only its marker file behind. run()
 * reads the marker, returns early when there is nothing to explain, turns the marker's times into
 * search windows for the JournalReader it is given, and appends at most one line to the record
 * file. A core dump is preferred to a kernel kill, and a changed boot id counts only when a
 * readable journal showed neither. The marker is left as it is, so a second call with the same
 * files searches again.
 */
#include "previous_run_scan.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <csignal>

namespace tovrin::host {

namespace {

// Returns at most `bytes` bytes from the start of the file. An empty file gives an empty array;
// nullopt means that it could not be opened or read.
std::optional<QByteArray> previousRunReadHead(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray data = file.read(bytes);
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return data;
}

// The marker's times are local ISO-8601 ("…T12:00:00.000", "Z" when in UTC, perhaps with microseconds).
std::optional<std::int64_t> previousRunMarkerTimeUs(const nlohmann::json& marker, const char* key) {
    const auto it = marker.find(key);
    if (it == marker.end() || !it->is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(it->get<std::string>());
    // The first 23 characters are the date, the 'T' and the time to the millisecond:
    // "2024-03-05T12:00:00.000123Z" is read as "2024-03-05T12:00:00.000". A text without
    // milliseconds does not parse.
    QDateTime time = QDateTime::fromString(text.left(23), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (!time.isValid()) {
        return std::nullopt;
    }
    if (text.endsWith(QLatin1Char('Z'))) {
        // The "Z" was cut off before parsing, so the time counts as local until now. Setting the
        // zone keeps the clock reading and changes the moment it stands for.
        time.setTimeZone(QTimeZone::utc());
    }
    return time.toMSecsSinceEpoch() * 1000;
}

// Always UTC, with anything below a millisecond dropped: 1500999 gives "1970-01-01T00:00:01.500Z".
QByteArray previousRunTimeText(std::int64_t us) {
    return QDateTime::fromMSecsSinceEpoch(us / 1000, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
        .toLatin1();
}

bool previousRunAppend(const QString& path, const QByteArray& line) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    const QByteArray bytes = line + '\n';
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

bool PreviousRunScan::isThisProgramRunningAs(std::int64_t pid) {
    if (pid <= 0) {
        return false;
    }
    // Pids are reused, so a live process with this one proves nothing until its executable has the
    // same path as ours. A link that cannot be read, as for a process that is gone, gives an empty
    // target and counts as not running.
    const QString other = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return !other.isEmpty() && other == QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QByteArray PreviousRunScan::signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGXCPU:
        return "SIGXCPU";
    case SIGXFSZ:
        return "SIGXFSZ";
    default:
        // SIGKILL gives "SIG9", and the 0 that stands for an unknown signal gives "SIG0".
        return "SIG" + QByteArray::number(signal);
    }
}

QString PreviousRunScan::readCurrentBootId() {
    const std::optional<QByteArray> id = previousRunReadHead(QStringLiteral("/proc/sys/kernel/random/boot_id"), 64);
    // The kernel ends the id with a newline, which would make it differ from the same id stored
    // without one.
    return id ? QString::fromLatin1(id->trimmed()) : QString();
}

PreviousRunScan::Result PreviousRunScan::run(const QString& recordFolder, const QString& currentBootId,
                                             JournalReader& reader) {
    Result result;
    if (recordFolder.isEmpty()) {
        return result;
    }
    const QDir folder(recordFolder);
    const std::optional<QByteArray> markerBytes =
        previousRunReadHead(folder.filePath(QString::fromLatin1(kMarkerFileName)), kMaxFileBytes);
    if (!markerBytes) {
        return result; // no previous run, or it is not ours to read
    }
    // The run's own crash record says more than the journal can.
    const QString recordPath = folder.filePath(QString::fromLatin1(kRecordFileName));
    // Only a record that starts with "CRASH" stops the scan; one that starts with an earlier
    // OSKILL line does not.
    if (const std::optional<QByteArray> record = previousRunReadHead(recordPath, 5); record && *record == "CRASH") {
        return result;
    }
    // A garbled marker, one that says how the run ended, or one without the process: nothing to look for.
    const nlohmann::json marker =
        nlohmann::json::parse(markerBytes->constData(), markerBytes->constData() + markerBytes->size(), nullptr, false);
    // Parsing was told not to throw: bad JSON gives a discarded value, which is not an object.
    if (!marker.is_object() || marker.contains("ended")) {
        return result;
    }
    const auto pidIt = marker.find("pid");
    if (pidIt == marker.end() || !pidIt->is_number_integer() || pidIt->get<std::int64_t>() <= 0) {
        return result;
    }
    // A second start while the run that wrote the marker still goes on.
    if (isThisProgramRunningAs(pidIt->get<std::int64_t>())) {
        return result;
    }
    const std::optional<std::int64_t> startedUs = previousRunMarkerTimeUs(marker, "startedAt");
    std::optional<std::int64_t> lastSeenUs = previousRunMarkerTimeUs(marker, "lastSeenAt");
    if (!lastSeenUs) {
        // Without a usable heartbeat the run counts as last seen at its start, and the windows
        // below close in around that time.
        lastSeenUs = startedUs;
    }
    if (!startedUs || !lastSeenUs) {
        return result;
    }
    QString bootId;
    if (const auto bootIt = marker.find("bootId"); bootIt != marker.end() && bootIt->is_string()) {
        bootId = QString::fromStdString(bootIt->get<std::string>());
    }

    JournalQuery query;
    query.pid = pidIt->get<std::int64_t>();
    // For a run started at 12:00:00 and last seen at 12:30:00, a core dump is looked for from
    // 12:00:00 to 12:31:00 and a kernel kill from 12:29:55 to 12:30:15.
    query.coredumpFromUs = *startedUs;
    query.coredumpToUs = *lastSeenUs + std::chrono::microseconds(kCoredumpAfter).count();
    query.kernelFromUs = *lastSeenUs - std::chrono::microseconds(kKernelBefore).count();
    query.kernelToUs = *lastSeenUs + std::chrono::microseconds(kKernelAfter).count();
    JournalFindings findings;
    try {
        findings = reader.find(query);
    } catch (...) {
        // A reader that throws is treated like an unreadable journal, so its exception does not
        // reach the caller.
        findings = JournalFindings{};
    }
    result.scanned = true;
    result.readable = findings.readable;

    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(query.pid));
    QByteArray line;
    if (findings.readable && findings.coredump) {
        line = "OSKILL source=coredump signal=" + signalName(findings.coredump->signal) + " pid=" + pid +
               " time=" + previousRunTimeText(findings.coredump->timeUs);
    } else if (findings.readable && findings.kernelKillTimeUs) {
        line = "OSKILL source=kernel-oom pid=" + pid + " time=" + previousRunTimeText(*findings.kernelKillTimeUs);
    } else if (findings.readable && !bootId.isEmpty() && !currentBootId.isEmpty() && bootId != currentBootId) {
        // Both ids must be known, since an empty one says nothing about a reboot. No journal entry
        // dates this end, so the line carries the time the run was last seen.
        line = "OSKILL source=boot pid=" + pid + " time=" + previousRunTimeText(*lastSeenUs);
    }
    // The line is reported only once it has been written, so a failed append leaves result.line
    // empty.
    if (!line.isEmpty() && previousRunAppend(recordPath, line)) {
        result.line = line;
    }
    return result;
}

} // namespace tovrin::host
