#pragma once

#include "core/infrastructure/database/migration/backup/db_backup_info.h"
#include "core/presentation/state/variant_state.h"

#include <QList>
#include <QString>

#include <variant>

namespace tovrin {

struct RecoveryLoadingState {
    bool operator==(const RecoveryLoadingState&) const = default;
};

// Backups newest first.
struct RecoveryIdleState {
    QList<db::DbBackupInfo> backups;
    bool operator==(const RecoveryIdleState&) const = default;
};

struct RecoveryInProgressState {
    QString message;
    bool operator==(const RecoveryInProgressState&) const = default;
};

struct RecoverySuccessState {
    QString message;
    bool operator==(const RecoverySuccessState&) const = default;
};

struct RecoveryErrorState {
    QString message;
    QList<db::DbBackupInfo> backups;
    bool operator==(const RecoveryErrorState&) const = default;
};

// The migration-failure screen's state: one of the alternatives above. Messages are translated texts.
class RecoveryState : public VariantState<RecoveryLoadingState, RecoveryIdleState, RecoveryInProgressState,
                                          RecoverySuccessState, RecoveryErrorState> {
public:
    using VariantState::VariantState;

    // The backups the state carries: those of the idle and the error state, none otherwise.
    QList<db::DbBackupInfo> backups() const;
    QString typeName() const;
    QString toString() const;
};

} // namespace tovrin
