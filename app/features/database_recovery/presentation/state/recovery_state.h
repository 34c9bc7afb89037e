#pragma once

#include "core/infrastructure/database/migration/backup/db_backup_info.h"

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
class RecoveryState {
public:
    using Value = std::variant<RecoveryLoadingState, RecoveryIdleState, RecoveryInProgressState, RecoverySuccessState,
                               RecoveryErrorState>;

    RecoveryState() = default;
    template <typename T>
    requires std::is_constructible_v<Value, T> RecoveryState(T value)
        : m_value(std::move(value)) {} // NOLINT: implicit by design

    const Value& value() const { return m_value; }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_value);
    }

    // The backups the state carries: those of the idle and the error state, none otherwise.
    QList<db::DbBackupInfo> backups() const;

    QString typeName() const;
    QString toString() const;

    bool operator==(const RecoveryState&) const = default;

private:
    Value m_value;
};

} // namespace tovrin
