#pragma once

#include "core/infrastructure/storage/preference_store.h"

#include <QString>

#include <optional>

namespace tovrin {

class DateTime;

// What the per-peer sync state stores have in common: the check every id passes before it becomes
// part of a preference key, one multi-key write that fails loudly, and stored milliseconds read back
// as UTC times.
namespace sync_state {

// A project or peer id that may stand inside a key: 1 to 64 characters, no ":" (the separator of the
// record keys) and no control character, so a peer's id cannot reach into another key.
bool isUsableId(const QString& id);
// Raises FormatException naming `what` when the id is not usable.
void requireUsableId(const QString& id, const char* what);

// Applies the changes as one save; raises PreferenceWriteException naming the keys when it fails
// (the stored values are then the old ones).
void save(PreferenceStore& preferences, const QList<PreferenceWrite>& changes);

// Milliseconds since the epoch as a UTC time; none for none and for values no time can hold.
std::optional<DateTime> utcFromMilliseconds(std::optional<qint64> milliseconds);

} // namespace sync_state

} // namespace tovrin
