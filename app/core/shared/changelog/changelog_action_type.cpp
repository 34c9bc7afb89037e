/*
 * Maps the three change actions to their stored words and back; the forward switch is the single
 * table that both other functions build on.
 */
#include "core/shared/changelog/changelog_action_type.h"

#include "core/error/exceptions.h"

namespace tovrin {

QString changelogActionText(ChangelogActionType type) {
    switch (type) {
    case ChangelogActionType::add:
        return QStringLiteral("add");
    case ChangelogActionType::update:
        return QStringLiteral("update");
    case ChangelogActionType::deletion:
        return QStringLiteral("delete");
    }
    // Reached only by a value cast from outside the enum; the result is then a null string.
    return QString();
}

ChangelogActionType changelogActionFromString(const QString& text) {
    for (const ChangelogActionType type :
         {ChangelogActionType::add, ChangelogActionType::update, ChangelogActionType::deletion}) {
        // The comparison is case-sensitive: "delete" gives deletion, while "Delete" or "deletion"
        // matches nothing and ends in the throw.
        if (changelogActionText(type) == text) {
            return type;
        }
    }
    throw StateError(QStringLiteral("Invalid action type: ") + text);
}

QString changelogActionToString(ChangelogActionType type) {
    return QStringLiteral("ChangelogActionType.") + changelogActionText(type);
}

} // namespace tovrin
