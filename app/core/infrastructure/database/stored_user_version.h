#pragma once

#include <QString>

namespace tovrin::db {

// The user_version a database file holds for its readers, read from its bytes: the file's header, the
// journal's copy of the first page when an interrupted write left a journal beside it (that copy is what
// SQLite rolls back to), or for a file in write-ahead-log mode the last committed copy of the first page
// in its "-wal". It never changes the file, never rolls a journal back, never creates a "-shm" or "-wal"
// and never waits for another program's lock, so a file written by a newer build stays byte-identical
// with its side files. A zero-byte file holds version 0. Throws DatabaseException when the file cannot
// be read or is not a database.
int readStoredUserVersion(const QString& file);

} // namespace tovrin::db
