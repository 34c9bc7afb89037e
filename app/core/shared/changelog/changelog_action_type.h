#pragma once

#include <QString>

namespace tovrin {

// What happened to a row: stored in change records as "add", "update" or "delete".
enum class ChangelogActionType { add, update, deletion };

// "add", "update", "delete".
QString changelogActionText(ChangelogActionType type);
// The value whose stored text equals `text` exactly; throws StateError "Invalid action type: <text>".
ChangelogActionType changelogActionFromString(const QString& text);
// "ChangelogActionType.add", "ChangelogActionType.update", "ChangelogActionType.delete".
QString changelogActionToString(ChangelogActionType type);

} // namespace tovrin
