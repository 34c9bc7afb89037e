#include "core/infrastructure/database/stored_user_version.h"

#include "core/infrastructure/database/database_exception.h"

#include <QFile>

#include <sqlite3.h>

#include <cstring>
#include <optional>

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

// What a write-ahead log holds for the first page: the user_version of the last copy of page 1 that a
// committed transaction wrote, as SQLite's own recovery finds it (frames are valid while their salts are
// the header's and their checksums chain; the log ends at the last commit among them). Nothing when the
// log is missing, empty, stale or holds no committed copy of page 1: the main file is current.
class WalReader {
public:
    static constexpr qint64 kWalHeaderSize = 32;
    static constexpr qint64 kFrameHeaderSize = 24;
    static constexpr quint32 kMagic = 0x377f0682;
    static constexpr quint32 kFormatVersion = 3007000;

    static std::optional<int> committedVersion(const QString& walPath) {
        QFile wal(walPath);
        if (!wal.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const QByteArray header = wal.read(kWalHeaderSize);
        if (header.size() < kWalHeaderSize || (bigEndian32(header, 0) & ~1u) != kMagic ||
            bigEndian32(header, 4) != kFormatVersion) {
            return std::nullopt;
        }
        const quint32 pageSize = bigEndian32(header, 8);
        if (!isPowerOfTwoIn(pageSize, 512, 65536)) {
            return std::nullopt;
        }
        WalReader reader((bigEndian32(header, 0) & 1u) != 0);
        reader.add(header.constData(), 24);
        if (reader.m_sum[0] != bigEndian32(header, 24) || reader.m_sum[1] != bigEndian32(header, 28)) {
            return std::nullopt;
        }
        std::optional<int> committed;
        std::optional<int> pending; // page 1 written by a transaction not yet seen to commit
        while (true) {
            const QByteArray frame = wal.read(kFrameHeaderSize + qint64(pageSize));
            if (frame.size() < kFrameHeaderSize + qint64(pageSize) ||
                frame.mid(8, 8) != header.mid(16, 8)) { // a frame of an earlier run of the log
                break;
            }
            const quint32 page = bigEndian32(frame, 0);
            reader.add(frame.constData(), 8);
            reader.add(frame.constData() + kFrameHeaderSize, qint64(pageSize));
            if (page == 0 || reader.m_sum[0] != bigEndian32(frame, 16) || reader.m_sum[1] != bigEndian32(frame, 20)) {
                break;
            }
            if (page == 1) {
                pending = static_cast<int>(bigEndian32(frame, kFrameHeaderSize + kUserVersionOffset));
            }
            if (bigEndian32(frame, 4) != 0) { // the commit frame of a transaction
                if (pending) {
                    committed = pending;
                }
                pending.reset();
            }
        }
        return committed;
    }

private:
    explicit WalReader(bool bigEndianWords) : m_bigEndianWords(bigEndianWords) {}

    // SQLite's log checksum: over pairs of 32-bit words, in the byte order the log's magic names.
    void add(const char* bytes, qint64 size) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes);
        for (qint64 i = 0; i + 8 <= size; i += 8) {
            m_sum[0] += word(p + i) + m_sum[1];
            m_sum[1] += word(p + i + 4) + m_sum[0];
        }
    }
    quint32 word(const unsigned char* p) const {
        return m_bigEndianWords ? (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3])
                                : (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
    }

    bool m_bigEndianWords;
    quint32 m_sum[2] = {0, 0};
};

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
        if (const std::optional<int> committed = WalReader::committedVersion(file + QStringLiteral("-wal"))) {
            return *committed;
        }
        return static_cast<int>(bigEndian32(header, kUserVersionOffset));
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
