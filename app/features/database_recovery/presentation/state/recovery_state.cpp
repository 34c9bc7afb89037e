/*
 * Reads and describes the migration-failure screen's state. backups() lets callers ask for the
 * list without knowing which alternative holds, while typeName() and toString() describe the
 * current alternative as text, the latter writing lists through backupsText().
 */
#include "features/database_recovery/presentation/state/recovery_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {
namespace {

// One backup of version 12 in file a.db gives "[v12 a.db]"; an empty list gives "[]".
QString backupsText(const QList<db::DbBackupInfo>& backups) {
    QStringList files;
    for (const db::DbBackupInfo& backup : backups) {
        files << QStringLiteral("v%1 %2").arg(backup.version).arg(backup.file);
    }
    return QStringLiteral("[") + files.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

QList<db::DbBackupInfo> RecoveryState::backups() const {
    // as() yields a null pointer when another alternative holds, so the checks fall through to the
    // empty list for loading, in-progress and success.
    if (const auto* idle = as<RecoveryIdleState>()) {
        return idle->backups;
    }
    if (const auto* error = as<RecoveryErrorState>()) {
        return error->backups;
    }
    return {};
}

QString RecoveryState::typeName() const {
    // Same order as the alternatives in the RecoveryState declaration; index 1 must stay
    // RecoveryIdleState.
    static const char* const names[] = {"RecoveryLoadingState", "RecoveryIdleState", "RecoveryInProgressState",
                                        "RecoverySuccessState", "RecoveryErrorState"};
    return QString::fromLatin1(names[value().index()]);
}

QString RecoveryState::toString() const {
    return std::visit(Overloaded{
                          [](const RecoveryLoadingState&) { return QStringLiteral("RecoveryLoadingState()"); },
                          [](const RecoveryIdleState& s) {
                              return QStringLiteral("RecoveryIdleState(backups: %1)").arg(backupsText(s.backups));
                          },
                          [](const RecoveryInProgressState& s) {
                              return QStringLiteral("RecoveryInProgressState(message: %1)").arg(s.message);
                          },
                          [](const RecoverySuccessState& s) {
                              return QStringLiteral("RecoverySuccessState(message: %1)").arg(s.message);
                          },
                          [](const RecoveryErrorState& s) {
                              // Both texts go in with a single arg() call, so a "%2" inside the
                              // message stays as it is. Chained calls would replace it with the
                              // backups.
                              return QStringLiteral("RecoveryErrorState(message: %1, backups: %2)")
                                  .arg(s.message, backupsText(s.backups));
                          },
                      },
                      value());
}

} // namespace tovrin
