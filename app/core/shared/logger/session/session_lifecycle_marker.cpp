/*
 * Keeps a small JSON marker on disk while the program runs and, at the next start, reads it with
 * the host's record files to decide how the previous run ended. claimPreviousSession has to come
 * before markActive, which overwrites the marker the former reads. From then on a timer calls
 * beat, which renews lastSeenAt, until markEnded stops the timer and adds an "ended" entry. A
 * marker without that entry, and without the host's clean-exit file, reads as a crash, a hang or a
 * kill. The resolved folder, the marker path and the last written content are the state these
 * steps share.
 */
#include "core/shared/logger/session/session_lifecycle_marker.h"

#include "core/infrastructure/app/app_paths.h"
#include "core/util/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tovrin {

namespace {

// markEnded writes sessionEndReasonText(reason) and claimPreviousSession compares the text with
// these two, so they must stay equal to what that function gives for userQuit and displayLost.
const QString kUserQuit = QStringLiteral("user-quit");
const QString kDisplayLost = QStringLiteral("display-lost");

QString pathIn(const QString& folder, const char* name) {
    return QDir(folder).filePath(QString::fromLatin1(name));
}

// A file without a valid time, such as one that does not exist, gives none.
std::optional<DateTime> modificationTime(const QString& path) {
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) {
        return std::nullopt;
    }
    return DateTime::fromQDateTime(modified).toLocal();
}

// At most kMaxRecordFileBytes: the files are the host's and ours, short by making.
std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // A longer file is cut at the limit, not rejected. An empty result can mean an empty file or a
    // failed read, so the error state is checked next.
    QByteArray data = file.read(SessionLifecycleMarker::kMaxRecordFileBytes);
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return data;
}

// The host writes one record per line; log lines want one line, so the breaks become " | ".
QString oneLine(const QString& text) {
    // Trimming comes first, so no separator lands at either end; a run of breaks with the blanks
    // around it becomes one separator, so "a \r\n\n b" gives "a | b".
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    QString line = text.trimmed();
    line.replace(lineBreaks, QStringLiteral(" | "));
    return line;
}

// A value the marker should hold as text; anything else (a damaged or foreign marker) counts as absent.
std::optional<QString> textMember(const Json& content, const char* key) {
    // The previous marker stays JSON null when it could not be read or parsed; this lets the
    // caller ask for members without checking that first.
    if (!content.is_object()) {
        return std::nullopt;
    }
    const auto it = content.find(key);
    if (it == content.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// The order of the tests decides: a crash during exit outranks a lost display, that outranks the
// crash record alone, and the record's text counts only when nothing says the run was ended in
// order.
SessionEndReason reasonFor(const std::optional<DateTime>& cleanExitAt, const std::optional<DateTime>& crashAt,
                           bool userQuit, bool displayLost, const std::optional<QString>& detail) {
    // Equal times count as a crash on exit. A clean exit at 10:00:00 with a crash record of
    // 10:00:02 gives crashOnExit; with a record of 09:59:58 it falls through to userQuit.
    if (cleanExitAt && crashAt && !crashAt->isBefore(*cleanExitAt)) {
        return SessionEndReason::crashOnExit;
    }
    if (displayLost && !userQuit) {
        // Ended in order after the display went; a crash record beside it was made while ending.
        return crashAt ? SessionEndReason::crashOnExit : SessionEndReason::displayLost;
    }
    if (userQuit) {
        return SessionEndReason::userQuit;
    }
    // Neither an orderly end nor a usable record: the process vanished without a word, which is
    // read as a kill.
    if (!detail) {
        return SessionEndReason::osKill;
    }
    // The detail was trimmed by oneLine, so these prefixes are compared with the first visible
    // characters of the record.
    if (detail->startsWith(QStringLiteral("HANG"))) {
        return SessionEndReason::hang;
    }
    if (detail->startsWith(QStringLiteral("OSKILL")) || detail->startsWith(QStringLiteral("FIRSTCHANCE"))) {
        return SessionEndReason::osKill;
    }
    return SessionEndReason::crash;
}

// The id of the running boot, so that the next start can tell a reboot from a kill.
std::optional<QString> currentBootId() {
    // Where the system has no such file the open fails and the marker is written without a boot
    // id.
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString id = QString::fromLatin1(file.read(64)).trimmed();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// The breadcrumbs the host wrote beside a crash record, one per line, oldest first.
QStringList breadcrumbLines(const QByteArray& bytes) {
    QStringList lines;
    for (const QByteArray& line : bytes.split('\n')) {
        // Trimming also removes the carriage return that splitting at the line feed leaves behind;
        // blank lines are skipped.
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty()) {
            lines << text;
        }
    }
    return lines;
}

} // namespace

SessionLifecycleMarker::SessionLifecycleMarker(SupportFolderResolver supportFolder,
                                               std::shared_ptr<const WallClock> clock,
                                               std::shared_ptr<Scheduler> scheduler, ProcessIdentity identity)
    : m_resolveFolder(std::move(supportFolder)), m_clock(std::move(clock)), m_scheduler(std::move(scheduler)),
      m_identity(std::move(identity)) {}

SessionLifecycleMarker::ProcessIdentity SessionLifecycleMarker::ProcessIdentity::current() {
    return ProcessIdentity{QCoreApplication::applicationPid(), currentBootId()};
}

SessionLifecycleMarker::SupportFolderResolver SessionLifecycleMarker::applicationSupportFolder() {
    return []() -> std::optional<QString> { return AppPaths::applicationSupportDir(); };
}

// Only a non-empty folder is remembered. Once found it stays fixed for this object, so claiming,
// marking and beating work in the same place.
std::optional<QString> SessionLifecycleMarker::resolveFolder() {
    if (m_folder) {
        return m_folder;
    }
    try {
        std::optional<QString> folder = m_resolveFolder ? m_resolveFolder() : std::nullopt;
        if (folder && !folder->isEmpty()) {
            m_folder = std::move(folder);
        }
    } catch (...) {
        // No folder this time; a later call may still find one.
    }
    return m_folder;
}

// Works by consuming: the files are removed as they are read, so a second call before markActive
// normally finds no marker and gives none. The host's files are cleared even when there turns out
// to be no marker.
QCoro::Task<std::optional<PreviousSessionOutcome>> SessionLifecycleMarker::claimPreviousSession() {
    const std::optional<QString> folder = resolveFolder();
    if (!folder) {
        co_return std::nullopt;
    }

    // The host leaves this when its main window closed normally.
    std::optional<DateTime> cleanExitAt;
    const QString cleanExitPath = pathIn(*folder, kCleanExitFileName);
    try {
        if (QFileInfo::exists(cleanExitPath)) {
            const std::optional<DateTime> modified = modificationTime(cleanExitPath);
            // The time counts only if the file could be removed; one that stays behind would
            // otherwise make later runs look like a user quit too. It is read first because it is
            // gone afterwards.
            if (QFile::remove(cleanExitPath)) {
                cleanExitAt = modified;
            }
        }
    } catch (...) {
        cleanExitAt.reset();
    }

    // The host's crash or hang record; an old one belongs to an earlier run and is only cleared away.
    std::optional<DateTime> crashAt;
    std::optional<QString> detail;
    const QString crashPath = pathIn(*folder, kCrashRecordFileName);
    try {
        if (QFileInfo::exists(crashPath)) {
            const std::optional<DateTime> modified = modificationTime(crashPath);
            // The limit is 12 hours in microseconds: a record 11 hours old is used, one of exactly
            // 12 hours is not.
            const bool fresh =
                modified && m_clock->now().difference(*modified).count() < kCrashRecordMaxAgeMicroseconds;
            if (fresh) {
                if (const std::optional<QByteArray> bytes = readAll(crashPath)) {
                    const QString line = oneLine(QString::fromUtf8(*bytes));
                    // Detail and crash time are set together, so reasonFor sees both or neither; a
                    // blank record counts as no record.
                    if (!line.isEmpty()) {
                        detail = line;
                        crashAt = modified;
                    }
                }
            }
        }
    } catch (...) {
        detail.reset();
        crashAt.reset();
    }
    // Outside the try block, so that a stale, blank or unreadable record is cleared away as well.
    QFile::remove(crashPath);

    // The breadcrumbs kept at that crash; cleared away like the record.
    std::optional<QStringList> breadcrumbs;
    const QString breadcrumbsPath = pathIn(*folder, kBreadcrumbsFileName);
    try {
        // Breadcrumbs mean something only beside an accepted crash record; without one they are
        // removed unread.
        if (detail && QFileInfo::exists(breadcrumbsPath)) {
            if (const std::optional<QByteArray> bytes = readAll(breadcrumbsPath)) {
                QStringList lines = breadcrumbLines(*bytes);
                if (!lines.isEmpty()) {
                    breadcrumbs = std::move(lines);
                }
            }
        }
    } catch (...) {
        breadcrumbs.reset();
    }
    QFile::remove(breadcrumbsPath);

    const QString markerPath = pathIn(*folder, kMarkerFileName);
    // Without a marker there is no previous run to report, even if a crash record was found above.
    if (!QFileInfo::exists(markerPath)) {
        co_return std::nullopt;
    }
    Json previous; // null when unknown
    try {
        const std::optional<QByteArray> bytes = readAll(markerPath);
        // Removed before parsing, so damaged content is not met again at the next start.
        QFile::remove(markerPath);
        if (bytes) {
            Json decoded = parseJson(*bytes);
            if (decoded.is_object()) {
                previous = std::move(decoded);
            }
        }
    } catch (...) {
        QFile::remove(markerPath);
        previous = nullptr;
    }

    const std::optional<QString> ended = textMember(previous, "ended");
    // Either sign is enough: the host's clean-exit file or the "ended" text in the marker. An
    // absent text equals neither constant.
    const bool userQuit = cleanExitAt.has_value() || ended == kUserQuit;
    const bool displayLost = ended == kDisplayLost;

    PreviousSessionOutcome outcome;
    outcome.reason = reasonFor(cleanExitAt, crashAt, userQuit, displayLost, detail);
    // A crash record older than the clean exit still fills detail although the reason is userQuit;
    // it must not be reported with an orderly end.
    if (outcome.reason != SessionEndReason::userQuit && outcome.reason != SessionEndReason::displayLost) {
        outcome.detail = detail;
        outcome.breadcrumbs = breadcrumbs;
    }
    outcome.journal = m_previousRunJournal;
    outcome.previousSessionId = textMember(previous, "sessionId");
    std::optional<QString> lastSeenText = textMember(previous, "lastSeenAt");
    // The start time is the best remaining estimate when the marker holds no usable last-seen
    // text.
    if (!lastSeenText) {
        lastSeenText = textMember(previous, "startedAt");
    }
    if (lastSeenText) {
        outcome.previousLastSeenAt = DateTime::tryParse(*lastSeenText);
    }
    co_return outcome;
}

QCoro::Task<void> SessionLifecycleMarker::markActive(std::shared_ptr<const LogSessionContext> context) {
    const std::optional<QString> folder = resolveFolder();
    if (!folder) {
        co_return;
    }
    // A repeated call must not leave the earlier timer running beside the new one.
    m_heartbeat.cancel();

    const QString startedAt = sessionTimeText(context ? context->startedAt : m_clock->now());
    Json content = Json::object();
    content["sessionId"] = context ? Json(context->sessionId) : Json(nullptr);
    content["startedAt"] = startedAt;
    content["lastSeenAt"] = startedAt;
    content["pid"] = m_identity.pid;
    if (m_identity.bootId) {
        content["bootId"] = *m_identity.bootId;
    }
    // Kept in memory so that beat can rewrite the whole marker without reading it back.
    m_content = content;

    const QString path = pathIn(*folder, kMarkerFileName);
    // When the first write fails, the run goes on without marker or heartbeat, and isActive gives
    // false.
    if (!writeFileAtomically(path, toJsonBytes(content))) {
        m_markerFile.reset();
        co_return;
    }
    m_markerFile = path;
    // The callback holds a bare this, so the timer must not fire once this object is gone. With a
    // beat every 5000 ms, lastSeenAt normally trails the real end of a killed run by about five
    // seconds at most.
    m_heartbeat = m_scheduler->periodic(kHeartbeatInterval, [this] { beat(); });
}

void SessionLifecycleMarker::beat() {
    if (!m_markerFile) {
        return;
    }
    try {
        Json content = m_content;
        content["lastSeenAt"] = sessionTimeText(m_clock->now());
        m_content = content;
        // The result is not needed: after a failed write the next beat writes the full content
        // again.
        writeFileAtomically(*m_markerFile, toJsonBytes(content));
    } catch (...) {
        // The next beat tries again.
    }
}

void SessionLifecycleMarker::markEnded(SessionEndReason reason) {
    // Stopped before the marker is touched: a later beat would write m_content, which has no
    // "ended" entry, over the final one.
    m_heartbeat.cancel();
    if (!m_markerFile) {
        return;
    }
    const QString path = *m_markerFile;
    // Cleared at once, so a second call returns early and the first reason stands.
    m_markerFile.reset();
    try {
        Json content = Json::object();
        // Starts from what is on disk, which keeps the session id and the last heartbeat for the
        // next start.
        if (const std::optional<QByteArray> bytes = readAll(path)) {
            try {
                Json decoded = parseJson(*bytes);
                if (decoded.is_object()) {
                    content = std::move(decoded);
                }
            } catch (...) {
                // A damaged marker is replaced by one that only says how the run ended.
            }
        }
        content["ended"] = sessionEndReasonText(reason);
        writeFileAtomically(path, toJsonBytes(content));
    } catch (...) {
        // Quitting goes on; the next start then reads the run as killed.
    }
}

} // namespace tovrin
