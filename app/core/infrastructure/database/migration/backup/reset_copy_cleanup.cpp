/*
 * Groups the moved-aside database files by the reset time in their names, so that a copy and its
 * side files are judged as one. runStartupCleanup supplies the folder and the time and turns an
 * exception into false; removeOldCopies does the choosing and throws when the folder cannot be
 * listed.
 */
#include "core/infrastructure/database/migration/backup/reset_copy_cleanup.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <map>

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> resetCopyLog() {
    return AppLogger::tag(QStringLiteral("ResetCopyCleanup"));
}

} // namespace

// Has to stay in step with the pattern in removeOldCopies, which finds these files again:
// 1700000000000 gives "velk_db_reset_1700000000000.sqlite".
QString ResetCopyCleanup::fileName(qint64 epochMilliseconds) {
    return QString::fromLatin1(kPrefix) + QString::number(epochMilliseconds) + QStringLiteral(".sqlite");
}

QStringList ResetCopyCleanup::removeOldCopies(const QString& folder, qint64 nowMilliseconds) {
    // A number of at most eighteen digits fits a qint64, so toLongLong below cannot overflow.
    static const QRegularExpression pattern(QStringLiteral("^%1(\\d{1,18})\\.sqlite(-journal|-wal|-shm)?$")
                                                .arg(QRegularExpression::escape(QString::fromLatin1(kPrefix))));
    const QDir dir(folder);
    if (!dir.exists()) {
        return {};
    }
    if (!dir.isReadable()) {
        throw TovrinException(QStringLiteral("Cannot list %1").arg(folder));
    }
    // The files of each copy, by the time of its reset (from the name: renaming keeps the old file's
    // own modification time).
    std::map<qint64, QStringList> copies;
    for (const QString& name :
         dir.entryList({QString::fromLatin1(kPrefix) + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch()) {
            copies[match.captured(1).toLongLong()] << name;
        }
    }
    if (copies.empty()) {
        return {};
    }
    // The map is ordered by reset time, so its last entry is the newest copy. Taking it out before
    // the age check is what keeps it; std::prev needs a non-empty map, hence the return above.
    copies.erase(std::prev(copies.end()));

    const auto log = resetCopyLog();
    // 30 days are 2592000000 ms, so at 1700000000000 the cutoff is 1697408000000; a copy from
    // exactly then stays.
    const qint64 cutoff = nowMilliseconds - kMaxAge.count();
    QStringList removed;
    for (const auto& [resetAt, names] : copies) {
        if (resetAt >= cutoff) {
            continue;
        }
        for (const QString& name : names) {
            QFile file(dir.filePath(name));
            if (file.remove()) {
                removed << name;
            } else {
                log->w(QStringLiteral("Failed to delete old reset copy"), Json{{"filename", name}},
                       LogError(file.errorString()));
            }
        }
    }
    removed.sort();
    return removed;
}

bool ResetCopyCleanup::runStartupCleanup(const WallClock& clock) {
    const auto log = resetCopyLog();
    try {
        const QStringList removed = removeOldCopies(AppPaths::applicationSupportDir(), clock.nowMilliseconds());
        if (!removed.isEmpty()) {
            Json names = Json::array();
            for (const QString& name : removed) {
                names.push_back(name);
            }
            log->i(QStringLiteral("Deleted old reset copies"), Json{{"files", names}});
        }
        return true;
    } catch (...) {
        log->e(QStringLiteral("Reset copy cleanup failed"), nullptr, LogError(std::current_exception()));
        return false;
    }
}

} // namespace tovrin::db
