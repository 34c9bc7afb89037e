#pragma once

#include <QString>

namespace tovrin::db {

// The user_version a database file holds for its readers, read from its bytes: the file's header, or
// the journal's copy of the first page when an interrupted write left a journal beside it (that copy
// is what SQLite rolls back to). It never changes the file, never rolls a journal back and never waits
// for another program's lock, so a file written by a newer build stays byte-identical. A file in WAL
// mode is asked through SQLite, read-only. A zero-byte file holds version 0. Throws DatabaseException
// when the file cannot be read or is not a database.
int readStoredUserVersion(const QString& file);

} // namespace tovrin::db
