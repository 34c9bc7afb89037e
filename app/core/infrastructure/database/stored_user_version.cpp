#include "core/infrastructure/database/stored_user_version.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/native_sqlite.h"

#include <QFile>

#include <sqlite3.h>

#include <cstring>

namespace tovrin::db {

namespace {

constexpr qint64 kHeaderSize = 100;
constexpr qint64 kUserVersionOffset = 60;
constexpr qint64 kPageSizeOffset = 16;
constexpr qint64 kReadVersionOffset = 18; // 2 for WAL
constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr qint64 kJournalHeaderFields = 28;

quint32 bigEndian32(const QByteArray& bytes, qint64 offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

[[noreturn]] void fail(const QString& file, const QString& why, int code) {
    throw DatabaseException(QStringLiteral("Cannot read the version of %1: %2").arg(file, why),
                            QStringLiteral("PRAGMA user_version"), {}, code);
}

bool isPowerOfTwoIn(quint32 value, quint32 low, quint32 high) {
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

// The committed first page's user_version from a rollback journal, when the journal holds that page.
std::optional<int> versionFromJournal(const QString& journalPath, quint32 filePageSize) {
    QFile journal(journalPath);
    if (!journal.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray header = journal.read(kJournalHeaderFields);
    if (header.size() < kJournalHeaderFields || std::memcmp(header.constData(), kJournalMagic, 8) != 0) {
        // No journal, or one emptied by a commit: the main file is current.
        return std::nullopt;
    }
    quint32 records = bigEndian32(header, 8);
    const quint32 sectorSize = bigEndian32(header, 20);
    quint32 pageSize = bigEndian32(header, 24);
    if (!isPowerOfTwoIn(pageSize, 512, 65536)) {
        pageSize = filePageSize;
    }
    const qint64 firstRecord = isPowerOfTwoIn(sectorSize, 32, 65536) ? sectorSize : 512;
    const qint64 recordSize = 4 + qint64(pageSize) + 4;
    const qint64 available = (journal.size() - firstRecord) / recordSize;
    if (records == 0 || records == 0xFFFFFFFFu || records > available) {
        records = static_cast<quint32>(std::max<qint64>(available, 0));
    }
    for (quint32 i = 0; i < records; ++i) {
        if (!journal.seek(firstRecord + qint64(i) * recordSize)) {
            break;
        }
        const QByteArray record = journal.read(4 + kHeaderSize);
        if (record.size() < 4 + kHeaderSize) {
            break;
        }
        if (bigEndian32(record, 0) == 1) {
            return static_cast<int>(bigEndian32(record, 4 + kUserVersionOffset));
        }
    }
    return std::nullopt;
}

int versionThroughSqlite(const QString& file) {
    const NativeConnection connection(file, SQLITE_OPEN_READONLY);
    const NativeStatement statement(connection, "PRAGMA user_version");
    const int code = sqlite3_step(statement.handle());
    if (code == SQLITE_ROW) {
        return sqlite3_column_int(statement.handle(), 0);
    }
    throw DatabaseException(connection.lastError(), QStringLiteral("PRAGMA user_version"), {}, code);
}

} // namespace

int readStoredUserVersion(const QString& file) {
    QFile database(file);
    if (!database.open(QIODevice::ReadOnly)) {
        fail(file, database.errorString(), database.exists() ? SQLITE_CANTOPEN : SQLITE_NOTFOUND);
    }
    const QByteArray header = database.read(kHeaderSize);
    if (header.isEmpty() && database.size() == 0) {
        return 0;
    }
    if (header.size() < kHeaderSize || !header.startsWith(QByteArrayLiteral("SQLite format 3\0"))) {
        fail(file, QStringLiteral("the file is not a database"), SQLITE_NOTADB);
    }
    database.close();
    if (static_cast<unsigned char>(header.at(kReadVersionOffset)) == 2) {
        return versionThroughSqlite(file);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(header.constData() + kPageSizeOffset);
    const quint32 rawPageSize = (quint32(p[0]) << 8) | quint32(p[1]);
    const quint32 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    if (const std::optional<int> committed = versionFromJournal(file + QStringLiteral("-journal"), pageSize)) {
        return *committed;
    }
    return static_cast<int>(bigEndian32(header, kUserVersionOffset));
}

} // namespace tovrin::db
