/*
 * Brings the rows of a received snapshot chunk into the local database in stages. Inline file
 * contents are first decoded and written under temporary names, then the JSON rows are read into
 * typed fields, and then each row is checked against the imported project and upserted. Ownership
 * is checked through rows already stored, so parents must be imported before their children: nodes
 * before relations, events before attachments, changelogs before their diffs. A row's index in the
 * chunk ties it to its staged file, which reaches its final name only if the row was written and
 * the set is committed. Malformed rows raise an error, while rows of other projects are skipped
 * and logged.
 */
#include "features/project_sharing/data/services/database_table_importers.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/shared/sync_protocol/unsafe_sync_file_path_exception.h"
#include "core/util/atomic_file.h"
#include "core/util/isolate_runner_interface.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <filesystem>
#include <limits>

namespace tovrin {

namespace {

// Appended to the full target path, so the staged file lies in the target's own folder and
// commit() can rename it there without copying.
const char* const kDtiStagedSuffix = ".importing";
// A file's inline content: decoded and written before the transaction, never read by a row's writer.
const char* const kDtiContentKey = "file_content";
// Threshold handed to runIfLarge when a chunk's file contents are decoded.
constexpr int kDtiDecodeOnWorkerFrom = 5;
// Rows of a chunk from which they are read on the background worker (a whole chunk of most tables).
constexpr qint64 kDtiReadOnWorkerFrom = 20;
// Limits the ids in a warning, while the count beside them stays complete: 12 refused rows log a
// count of 12 and the first five ids.
constexpr int kDtiLogSample = 5;

// Reads one row map; a required key that is absent or of another kind raises FormatException.
class DtiRow {
public:
    // Keeps a reference to the row and the bare table name pointer, so both must outlive the
    // reader. A value that is not an object is refused here, because SnapshotRow accepts it
    // silently and just holds no fields.
    DtiRow(const SnapshotRow& row, const char* table) : m_row(row), m_table(table) {
        if (!row.isObject()) {
            throw FormatException(QStringLiteral("A %1 row is not a map").arg(QLatin1String(table)));
        }
    }

    // Absent, null and non-text values all raise, but an empty text passes. The reference points
    // into the row and is valid as long as the row is.
    const QString& text(const char* key) const {
        const SnapshotRow::Field* value = m_row.find(key);
        if (value == nullptr || value->kind != SnapshotRow::Kind::text) {
            throw FormatException(
                QStringLiteral("A %1 row has no text \"%2\"").arg(QLatin1String(m_table), QLatin1String(key)));
        }
        return value->text;
    }
    // Absent and null mean the same, since a sender may leave out an empty column. A value of
    // another kind still raises instead of being dropped unnoticed.
    std::optional<QString> optText(const char* key) const {
        const SnapshotRow::Field* value = m_row.find(key);
        if (value == nullptr || value->kind == SnapshotRow::Kind::null) {
            return std::nullopt;
        }
        if (value->kind != SnapshotRow::Kind::text) {
            throw FormatException(
                QStringLiteral("A %1 row's \"%2\" is not text").arg(QLatin1String(m_table), QLatin1String(key)));
        }
        return value->text;
    }
    std::optional<qint64> optInteger(const char* key) const {
        const SnapshotRow::Field* value = m_row.find(key);
        if (value == nullptr || value->kind == SnapshotRow::Kind::null) {
            return std::nullopt;
        }
        // A number too large for qint64 has its own kind and fails here, so it cannot be stored as
        // a wrapped negative. A fraction such as 3.0 fails as well, as it was not read as an
        // integer.
        if (value->kind != SnapshotRow::Kind::integer) {
            throw FormatException(QStringLiteral("A %1 row's \"%2\" is not a whole number")
                                      .arg(QLatin1String(m_table), QLatin1String(key)));
        }
        return value->integer;
    }
    // Built on optInteger, which has already refused wrong kinds; what is left to refuse here is
    // an absent or null value.
    qint64 integer(const char* key) const {
        const std::optional<qint64> value = optInteger(key);
        if (!value) {
            throw FormatException(
                QStringLiteral("A %1 row has no whole \"%2\"").arg(QLatin1String(m_table), QLatin1String(key)));
        }
        return *value;
    }
    // Normally returns the time SnapshotRow parsed beforehand, so the work is not repeated while
    // rows are being written. An absent or non-text value raises FormatException from text()
    // before any parsing.
    DateTime time(const char* key) const {
        const SnapshotRow::Field* value = m_row.find(key);
        if (value != nullptr && value->time) {
            return *value->time;
        }
        // Not read as a time: parsed here again for the error it raises.
        return DateTime::parse(text(key)).toUtc();
    }
    std::optional<DateTime> optTime(const char* key) const {
        const SnapshotRow::Field* value = m_row.find(key);
        if (value != nullptr && value->time) {
            return *value->time;
        }
        // Reached for an absent or null value, which gives none, and for text that did not parse
        // earlier, which raises from the parse below.
        const std::optional<QString> text = optText(key);
        if (!text) {
            return std::nullopt;
        }
        return DateTime::parse(*text).toUtc();
    }
    // An absent or null flag counts as false, so a sender needs to send file_missing just for the
    // rows it concerns. The text "true" is refused, not converted.
    bool flag(const char* key) const {
        const SnapshotRow::Field* value = m_row.find(key);
        if (value == nullptr || value->kind == SnapshotRow::Kind::null) {
            return false;
        }
        if (value->kind != SnapshotRow::Kind::boolean) {
            throw FormatException(
                QStringLiteral("A %1 row's \"%2\" is not a boolean").arg(QLatin1String(m_table), QLatin1String(key)));
        }
        return value->flag;
    }
    // For log lines: the id when it is text, else "<unknown>".
    QString idForLog() const {
        // Does not raise on a missing or non-text id, unlike text("id"), so it can describe a row
        // that is itself malformed.
        const SnapshotRow::Field* value = m_row.find("id");
        return value != nullptr && value->kind == SnapshotRow::Kind::text ? value->text : QStringLiteral("<unknown>");
    }

private:
    // Held by reference: a caller that builds a SnapshotRow on the spot has to give it a name that
    // lives as long as this reader.
    const SnapshotRow& m_row;
    const char* m_table;
};

// Rows an importer left out, reported in one line per call.
class DtiRefusals {
public:
    void add(const QString& id) { m_ids << id; }
    // Stays silent when nothing was refused, so importers can call it unconditionally after their
    // loop.
    void report(TaggedLogger& logger, const char* table, const QString& message) const {
        if (m_ids.isEmpty()) {
            return;
        }
        logger.w(message, Json{{"table", QString::fromLatin1(table)},
                               {"count", m_ids.size()},
                               {"ids_sample", m_ids.mid(0, kDtiLogSample)}});
    }

private:
    QStringList m_ids;
};

const QString kDtiForeignRowsMessage =
    QStringLiteral("Skipped snapshot rows that do not belong to the imported project");

// Whether the statement finds a row; reads none of it (nothing is copied out of SQLite per check).
bool dtiMatches(db::Database& database, const QString& sql, const db::SqlParams& params) {
    bool found = false;
    // The callback returns false at the first row, which ends the scan; the queries can therefore
    // select a constant 1 and most need no LIMIT.
    database.connection().selectWhile(sql, params, [&found](const db::SqlRowView&) {
        found = true;
        return false;
    });
    return found;
}

// Whether a stored row with this id belongs to a project other than `projectId`; `ownerSql` selects the
// owning project as its first column for the id.
bool dtiOwnedElsewhere(db::Database& database, const QString& ownerSql, const QString& id, const QString& projectId) {
    // Converted once to UTF-8, so the stored bytes are compared directly and no QString is built
    // for the row.
    const QByteArray project = projectId.toUtf8();
    bool elsewhere = false;
    database.connection().selectWhile(ownerSql, {id}, [&](const db::SqlRowView& row) {
        // An id that is not stored yet gives no row and so counts as not owned elsewhere, as does
        // a NULL owner. If the id is stored under project B while A is imported, the result is
        // true and the caller refuses the row.
        elsewhere = !row.isNull(0) && row.utf8(0) != QByteArrayView(project);
        return !elsewhere;
    });
    return elsewhere;
}

// An unknown node and a node of another project give the same answer. Nodes written earlier in the
// same import are found, which is why they have to come before the rows that refer to them.
bool dtiNodeInProject(db::Database& database, const QString& nodeId, const QString& projectId) {
    return dtiMatches(database, QStringLiteral("SELECT 1 FROM nodes WHERE id = ? AND project_id = ?"),
                      {nodeId, projectId});
}

// Whether the image is linked to the media data of another project.
bool dtiImageLinkedElsewhere(db::Database& database, const QString& imageId, const QString& projectId) {
    // Image rows name no project, so ownership is followed from the link to its media data and on
    // to the node. An image without links belongs to nobody and passes.
    return dtiMatches(database,
                      QStringLiteral("SELECT 1 FROM media_data_images l JOIN media_datas m ON m.id = l.media_data_id "
                                     "JOIN nodes n ON n.id = m.node_id WHERE l.image_id = ? AND n.project_id <> ? "
                                     "LIMIT 1"),
                      {imageId, projectId});
}

// Builds one statement for all rows of a call, with one mark per column in column order. For the
// columns id and name it reads, quoting aside: INSERT INTO t (id, name) VALUES (?, ?) ON CONFLICT
// (id) DO UPDATE SET name = excluded.name.
QString dtiUpsertSql(const db::TableInfo& table, const db::SqlColumns& columns, bool ignore) {
    QStringList quoted;
    QStringList marks;
    QStringList updates;
    for (const auto& [name, value] : columns) {
        quoted << db::quoteIdentifier(name);
        marks << QStringLiteral("?");
        // The key decides the conflict and is equal on both sides, so updating it would be
        // pointless. Columns the caller does not list keep their stored value on an update and get
        // their default on an insert.
        if (name != QLatin1String(table.primaryKey)) {
            updates << db::quoteIdentifier(name) + QStringLiteral(" = excluded.") + db::quoteIdentifier(name);
        }
    }
    // With ignore set, a conflicting row is left as it is and the new one is dropped without an
    // error; the users importer relies on this.
    QString sql = (ignore ? QStringLiteral("INSERT OR IGNORE INTO ") : QStringLiteral("INSERT INTO ")) +
                  db::quoteIdentifier(QString::fromLatin1(table.name)) + QStringLiteral(" (") +
                  quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                  QLatin1Char(')');
    if (!ignore) {
        // An upsert of the project's own row: a row with this id was checked to be the project's, and
        // nothing else of it (no cascade, no other row) is touched, unlike a replace.
        sql += QStringLiteral(" ON CONFLICT (") + db::quoteIdentifier(QString::fromLatin1(table.primaryKey)) +
               QStringLiteral(") DO UPDATE SET ") + updates.join(QStringLiteral(", "));
    }
    return sql;
}

// Writes the rows of one importer call. Every row of a call has the same columns in the same order, so
// the statement's text is built at the first row and the connection's prepared statement of that text
// serves every row.
class DtiUpserter {
public:
    // Both the database and the table description are held by reference and must outlive the
    // upserter, which is meant to live for one importer call.
    DtiUpserter(db::Database& database, const db::TableInfo& table, bool ignore = false)
        : m_database(database), m_table(table), m_ignore(ignore) {}

    // Validates the columns before each write, so a bad row raises before its statement runs. The
    // statement's text is derived from the first row only.
    void write(const db::SqlColumns& columns) {
        db::validateColumns(m_table, m_table.recordName, columns, true);
        if (m_sql.isEmpty()) {
            m_sql = dtiUpsertSql(m_table, columns, m_ignore);
            m_columns = columns.size();
        } else if (columns.size() != m_columns) {
            // Fewer or more values than marks would not fit the prepared text. The count is what
            // is compared here; keeping the same names in the same order is up to the importer.
            throw StateError(
                QStringLiteral("The rows of one %1 import differ in their columns").arg(QLatin1String(m_table.name)));
        }
        // The parameter list is a member so its memory is reused from row to row. It is filled in
        // column order, the order of the marks in the statement.
        m_params.clear();
        for (const auto& [name, value] : columns) {
            m_params.push_back(value);
        }
        m_database.customUpdate(m_sql, m_params);
    }

private:
    db::Database& m_database;
    const db::TableInfo& m_table;
    bool m_ignore;
    QString m_sql;
    std::size_t m_columns = 0;
    db::SqlParams m_params;
};

// The extension of the last component of a stored path, from its last dot ("" without one).
QString dtiExtensionOfPath(const QString& path) {
    // Without a separator both searches give -1, so the name starts at 0 and is the whole path.
    // "docs\v1.2\plan.pdf" gives ".pdf", while "docs.old/plan" gives an empty text because the dot
    // belongs to the folder.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// The file name of an image row's content: its id and extension (".jpg" when none is sent), or none
// when either is refused.
std::optional<QString> dtiImageFileName(const Json& row, QString* refusal = nullptr) {
    // Used both for naming the staged file and for the path stored in the row, so the two agree. A
    // missing or non-text id gives none and leaves the refusal text unset.
    const auto id = row.find("id");
    if (id == row.end() || !id->is_string()) {
        return std::nullopt;
    }
    const auto ext = row.find("file_extension");
    // An absent or null extension takes the default, but one of another kind becomes "?" and goes
    // through the same check as a sent extension, so it is not quietly treated as a JPEG.
    const QString extension = ext == row.end() || ext->is_null() ? QStringLiteral(".jpg")
                              : ext->is_string()                 ? ext->get<QString>()
                                                                 : QStringLiteral("?");
    try {
        return SyncFilePathValidator::safeFileName(id->get<QString>(), extension, true);
    } catch (const UnsafeSyncFilePathException& error) {
        // stageImages passes a place for the reason because it logs it; canonicalImagePath passes
        // none and only learns that there is no name.
        if (refusal != nullptr) {
            *refusal = QString::fromUtf8(error.what());
        }
        return std::nullopt;
    }
}

// Finds the extension in two places: a text file_extension wins, and if that is absent or null the
// one in the sender's file_path is used. With a null extension and the path "C:\docs\plan.pdf" it
// is ".pdf"; with neither it stays empty, as attachments have no default type.
std::optional<QString> dtiAttachmentFileName(const Json& row, QString* refusal = nullptr) {
    const auto id = row.find("id");
    if (id == row.end() || !id->is_string()) {
        return std::nullopt;
    }
    const auto ext = row.find("file_extension");
    const auto path = row.find("file_path");
    QString extension;
    if (ext != row.end() && ext->is_string()) {
        extension = ext->get<QString>();
    } else if (ext != row.end() && !ext->is_null()) {
        // A value of another kind does not fall through to file_path; the check below decides on
        // this mark instead.
        extension = QStringLiteral("?");
    } else if (path != row.end() && path->is_string()) {
        extension = dtiExtensionOfPath(path->get<QString>());
    }
    try {
        return SyncFilePathValidator::safeFileName(id->get<QString>(), extension, false);
    } catch (const UnsafeSyncFilePathException& error) {
        if (refusal != nullptr) {
            *refusal = QString::fromUtf8(error.what());
        }
        return std::nullopt;
    }
}

// One file to write. Entries run parallel to the list of base64 texts, so the two must be appended
// together.
struct DtiContent {
    // Index of the row in the chunk, not in this list; rows without content leave gaps. The staged
    // file is filed under it, and the row's importer later marks the file by the same index.
    int row;
    QString id;
    QString fileName;
};

// Decodes the contents together and writes each beside its final name. A content that is not base64
// fails the whole call (after removing what it wrote); a file that cannot be written is logged and left
// out.
QCoro::Task<StagedSnapshotFiles> dtiStage(std::shared_ptr<IsolateRunnerInterface> runner, QString folder,
                                          std::vector<DtiContent> contents, std::vector<QString> texts,
                                          std::shared_ptr<TaggedLogger> logger, QString failureMessage,
                                          QStringList* failed = nullptr, QString savedMessage = QString()) {
    // Owns every file written so far. If a later step throws, its destructor removes them, so a
    // failed call leaves no staged files behind.
    StagedSnapshotFiles staged;
    auto decoding = runner->runIfLarge<QString>(&batchBase64Decode, std::move(texts), kDtiDecodeOnWorkerFrom);
    // All contents are decoded before the first file is written, and the results come back in the
    // order of the texts, so index i means the same file in both lists.
    const std::vector<QByteArray> decoded = co_await std::move(decoding);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const QString target = SyncFilePathValidator::resolveWithin(folder, contents[i].fileName);
        // An existing file at the target stays untouched during staging; for a target "a1.jpg" the
        // new content goes to "a1.jpg.importing".
        const QString stagedPath = target + QLatin1String(kDtiStagedSuffix);
        QString error;
        // A failed write does not end the loop. The row then simply has no staged file, and its
        // importer can still write the row itself.
        if (!writeFileAtomically(stagedPath, decoded[i], &error)) {
            logger->e(failureMessage, Json{{"id", contents[i].id}, {"path", target}}, LogError(error));
            // Given as a raw pointer, so the caller's list has to live until this coroutine ends;
            // stageImages awaits it in the same scope.
            if (failed != nullptr) {
                *failed << contents[i].id;
            }
            continue;
        }
        if (!savedMessage.isEmpty()) {
            logger->d(
                savedMessage,
                Json{{"id", contents[i].id}, {"size_bytes", static_cast<qint64>(decoded[i].size())}, {"path", target}});
        }
        // Starts as not kept: unless the row's importer calls keep() with this index, commit()
        // deletes the file.
        staged.add(contents[i].row, {stagedPath, target, false});
    }
    co_return staged;
}

} // namespace

// Works on its own copy of the texts and touches no shared state, so it can run on the background
// worker. It returns exactly one result per text, in order, or raises for the whole batch.
std::vector<QByteArray> batchBase64Decode(std::vector<QString> texts) {
    std::vector<QByteArray> result;
    result.reserve(texts.size());
    for (const QString& text : texts) {
        // A character outside Latin-1 turns into "?", which is not in the base64 alphabet, so the
        // decoding aborts instead of skipping it.
        auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Qt also accepts base64 without padding, which the length test rules out: "YWI=" gives
        // "ab", but "YWI" has three characters and is refused.
        if (!decoded || text.size() % 4 != 0) {
            throw FormatException(QStringLiteral("A file content is not valid base64"));
        }
        result.push_back(std::move(*decoded));
    }
    return result;
}

// ---- staged files ----

StagedSnapshotFiles::~StagedSnapshotFiles() {
    // Covers the paths on which commit() is not reached, such as an error while rows are written:
    // the staged files go away with the object. After a commit the set is empty and this does
    // nothing.
    discard();
}

// A row without a staged file is no error, since its content may have been absent, refused or
// impossible to write. Importers can therefore call this for each row they wrote.
void StagedSnapshotFiles::keep(int row) {
    const auto it = m_files.find(row);
    if (it != m_files.end()) {
        it->second.keep = true;
    }
}

// Settles the whole set: files of written rows move to their final names and the rest are deleted.
// It has to come after the importers, since before them no file is marked. Returns the targets
// that could not be put in place.
QStringList StagedSnapshotFiles::commit() {
    QStringList failed;
    for (auto& [row, file] : m_files) {
        if (!file.keep) {
            // The row was skipped or refused, so no database row would point at this file.
            QFile::remove(file.staged);
            continue;
        }
        std::error_code error;
        // Replaces an older file of the same name in one step.
        std::filesystem::rename(file.staged.toStdString(), file.target.toStdString(), error);
        // The error code form of rename does not throw, so one failure does not keep the remaining
        // files from being moved. The staged copy is removed and the target reported.
        if (error) {
            QFile::remove(file.staged);
            failed << file.target;
        }
    }
    // Emptied so that the destructor does not try to remove files that have already been moved.
    m_files.clear();
    return failed;
}

// Touches the staged names only; files already under their final names stay. Calling it again does
// nothing, because the set is empty afterwards.
void StagedSnapshotFiles::discard() {
    for (const auto& [row, file] : m_files) {
        QFile::remove(file.staged);
    }
    m_files.clear();
}

// ---- rows ----

SnapshotRow::SnapshotRow(const Json& row, bool withContents) : m_row(&row) {
    // Keeps a pointer to the JSON row, which must outlive this object. Anything but an object
    // leaves the field list empty, and DtiRow raises the error when the row is used.
    if (!row.is_object()) {
        return;
    }
    m_fields.reserve(row.size());
    for (auto it = row.begin(); it != row.end(); ++it) {
        // Contents can be large, and the writers have no use for them, so the text is not copied
        // when the caller asks for the row without it.
        if (!withContents && it.key() == kDtiContentKey) {
            continue;
        }
        Field field;
        field.key = it.key();
        const Json& value = it.value();
        if (value.is_null()) {
            field.kind = Kind::null;
        } else if (value.is_string()) {
            field.kind = Kind::text;
            field.text = value.get<QString>();
            // Times are recognised by key: "created_at" has ten characters and its last three are
            // "_at". Parsing them here moves the cost to wherever the rows are read, which may be
            // the background worker, and away from the database writes.
            if (field.key.size() > 3 && field.key.compare(field.key.size() - 3, 3, "_at") == 0) {
                try {
                    field.time = DateTime::parse(field.text).toUtc();
                } catch (...) {
                    // Raised again where the importer asks for it as a time.
                }
            }
        } else if (value.is_number_integer()) {
            // The JSON library holds non-negative integers as unsigned 64-bit values.
            // 9223372036854775807 still fits qint64; one more would turn negative in the
            // conversion below, so it is marked as too large instead.
            if (value.is_number_unsigned() &&
                value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
                field.kind = Kind::tooLarge;
            } else {
                field.kind = Kind::integer;
                field.integer = value.get<qint64>();
            }
        } else if (value.is_boolean()) {
            field.kind = Kind::boolean;
            field.flag = value.get<bool>();
        } else {
            // Fractions, arrays and nested objects. No reader accepts this kind, so asking for
            // such a field raises an error, while a field nobody asks for is ignored.
            field.kind = Kind::other;
        }
        m_fields.push_back(std::move(field));
    }
}

// A linear search, which suits rows of a few columns. The pointer refers into the row's own list,
// so it is valid only while the row exists and is not moved from.
const SnapshotRow::Field* SnapshotRow::find(const char* key) const {
    // The first of a repeated key, as the row map's own lookup finds it.
    for (const Field& field : m_fields) {
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

SnapshotRows readSnapshotRows(const Json& rows) {
    SnapshotRows read;
    // A payload whose rows are not a list gives no rows instead of an error, and importRows then
    // returns 0.
    if (!rows.is_array()) {
        return read;
    }
    read.reserve(rows.size());
    for (const Json& row : rows) {
        // Every element gets an entry, even one that is not an object, so that the indexes match
        // those stageFiles used. Skipping one would attach later rows to the wrong staged files.
        read.emplace_back(row, false);
    }
    return read;
}

// ---- image importer ----

DatabaseImageImporter::DatabaseImageImporter(std::shared_ptr<db::Database> database,
                                             std::shared_ptr<IsolateRunnerInterface> runner,
                                             std::shared_ptr<ImageStorageService> storage,
                                             std::shared_ptr<TaggedLogger> logger)
    : m_database(std::move(database)), m_runner(std::move(runner)), m_storage(std::move(storage)),
      m_logger(logger ? std::move(logger)
                      : std::make_shared<TaggedLoggerImpl>(nullptr, QStringLiteral("DbImportService"))) {}

// Collects the contents worth writing without touching the disk, then asks for the folder and
// hands everything to dtiStage in one batch. The rows are taken by value because the coroutine can
// be suspended while it still needs them.
QCoro::Task<StagedSnapshotFiles> DatabaseImageImporter::stageImages(Json rows) {
    std::vector<DtiContent> contents;
    std::vector<QString> texts;
    QStringList failed;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Json& row = rows[static_cast<std::size_t>(i)];
        // Named before the reader, which only refers to it. This read includes the file content,
        // unlike the one made for the row's writer.
        const SnapshotRow read(row);
        const DtiRow reader(read, "images");
        // importImages skips such a row altogether, so a file for it would only be deleted again.
        if (reader.flag("file_missing")) {
            continue;
        }
        const std::optional<QString> content = reader.optText("file_content");
        // The row itself is still imported; there is just no file to write for it.
        if (!content || content->isEmpty()) {
            continue;
        }
        QString refusal;
        const std::optional<QString> name = dtiImageFileName(row, &refusal);
        if (!name) {
            // Checked before any file call: a refused name touches nothing.
            m_logger->w(QStringLiteral("Rejected unsafe image id/extension in import bundle"),
                        Json{{"id", reader.idForLog()}, {"error", refusal}});
            failed << reader.idForLog();
            continue;
        }
        // The index is the row's place in the chunk, which importImages passes to keep() later.
        contents.push_back({i, reader.idForLog(), *name});
        texts.push_back(*content);
    }
    auto folderTask = m_storage->getImagesDirectory();
    // Asked for even when there is nothing to write, because the warning below names the folder.
    const QDir folder = co_await std::move(folderTask);
    StagedSnapshotFiles staged;
    if (!contents.empty()) {
        auto staging =
            dtiStage(m_runner, folder.absolutePath(), std::move(contents), std::move(texts), m_logger,
                     QStringLiteral("Failed to save image file"), &failed, QStringLiteral("Saved synced image file"));
        staged = co_await std::move(staging);
    }
    if (!failed.isEmpty()) {
        m_logger->w(QStringLiteral("Some synced images could not be written to disk \u2014 rows point at the intended "
                                   "local path and will resolve on a later re-sync"),
                    Json{{"failed_count", failed.size()},
                         {"image_ids_sample", failed.mid(0, kDtiLogSample)},
                         {"path", folder.absolutePath()}});
    }
    co_return staged;
}

// Upserts the images of one chunk and marks the staged file of each row it writes. Rows flagged as
// missing and rows linked to another project are left out, each group with its own warning.
qint64 DatabaseImageImporter::importImages(const SnapshotRows& rows, const SnapshotImportContext& context,
                                           StagedSnapshotFiles& staged) {
    db::Database& database = *m_database;
    const db::TableInfo& table = db::Image::tableInfo();
    DtiRefusals refused;
    QStringList missing;
    DtiUpserter upserter(database, table);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const SnapshotRow& row = rows[static_cast<std::size_t>(i)];
        const DtiRow reader(row, "images");
        if (reader.flag("file_missing")) {
            missing << reader.idForLog();
            continue;
        }
        const QString id = reader.text("id");
        // An upsert of an image used elsewhere would change the picture another project shows, so
        // such a row is refused before anything is written.
        if (dtiImageLinkedElsewhere(database, id, context.projectId)) {
            refused.add(id);
            continue;
        }
        // The stored path is worked out anew from the id and extension; a path sent by the other
        // device means nothing here.
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("local_path"), DatabaseTableImporters::canonicalImagePath(row.json())},
                        {QStringLiteral("global_path"), reader.optText("global_path")},
                        {QStringLiteral("created_at"), reader.time("created_at")},
                        {QStringLiteral("updated_at"), reader.time("updated_at")}});
        // After the write on purpose: if it raises, the file stays unmarked and is not moved into
        // place.
        staged.keep(i);
    }
    if (!missing.isEmpty()) {
        m_logger->w(QStringLiteral("Skipping image rows flagged as file_missing by sender"),
                    Json{{"skipped_count", missing.size()}, {"image_ids_sample", missing.mid(0, kDtiLogSample)}});
    }
    refused.report(*m_logger, "images", kDtiForeignRowsMessage);
    // Counts the rows received, skipped and refused ones included. The other importers count the
    // same way, so the figure tells how much of a chunk was handled, not how many rows changed.
    return static_cast<qint64>(rows.size());
}

// ---- table importers ----

DatabaseTableImporters::DatabaseTableImporters(std::shared_ptr<db::Database> database,
                                               std::shared_ptr<IsolateRunnerInterface> runner,
                                               std::shared_ptr<ImageStorageService> storage,
                                               std::shared_ptr<TaggedLogger> logger)
    : m_database(std::move(database)), m_runner(std::move(runner)), m_storage(std::move(storage)),
      m_logger(logger ? std::move(logger)
                      : std::make_shared<TaggedLoggerImpl>(nullptr, QStringLiteral("DbTableImporters"))) {}

DatabaseTableImporters::~DatabaseTableImporters() = default;

// Made at first use and then reused for both staging and writing images, with the same database,
// runner and storage as this object.
DatabaseImageImporter& DatabaseTableImporters::imageImporter() {
    if (!m_imageImporter) {
        m_imageImporter = std::make_unique<DatabaseImageImporter>(m_database, m_runner, m_storage);
    }
    return *m_imageImporter;
}

// A path relative to the storage root, with a forward slash on every platform: id "a1" with
// extension ".png" gives the images folder followed by "/a1.png". It is empty when the name is
// refused.
QString DatabaseTableImporters::canonicalImagePath(const Json& row) {
    const std::optional<QString> name = dtiImageFileName(row);
    return name ? QLatin1String(ImageStorageService::kImagesFolder) + QLatin1Char('/') + *name : QString();
}

// Uses the same naming as stageFiles, so the stored path and the staged target end in the same
// file name. The sender's file_path can contribute its extension but never its folders.
QString DatabaseTableImporters::canonicalAttachmentPath(const Json& row) {
    const std::optional<QString> name = dtiAttachmentFileName(row);
    return name ? QLatin1String(ImageStorageService::kAttachmentsFolder) + QLatin1Char('/') + *name : QString();
}

// Must run before importRows for the same chunk, with the same rows in the same order, because the
// result is keyed by row index. Two tables carry files; the others get an empty set, so callers
// need not tell them apart.
QCoro::Task<StagedSnapshotFiles> DatabaseTableImporters::stageFiles(ExportTable table, Json rows) {
    if (table == ExportTable::images) {
        auto staging = imageImporter().stageImages(std::move(rows));
        co_return co_await std::move(staging);
    }
    if (table != ExportTable::eventAttachments) {
        co_return StagedSnapshotFiles();
    }
    std::vector<DtiContent> contents;
    std::vector<QString> texts;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Json& row = rows[static_cast<std::size_t>(i)];
        const SnapshotRow read(row);
        const DtiRow reader(read, "event_attachments");
        // The same test as in importEventAttachments, which drops the row entirely.
        if (reader.flag("file_missing")) {
            continue;
        }
        const std::optional<QString> content = reader.optText("file_content");
        if (!content || content->isEmpty()) {
            continue;
        }
        QString refusal;
        const std::optional<QString> name = dtiAttachmentFileName(row, &refusal);
        if (!name) {
            // Each refused attachment is logged on its own, without the closing summary images
            // get. The loop goes on, and its row can still be imported.
            m_logger->e(QStringLiteral("Failed to save synced attachment file"),
                        Json{{"attachmentId", reader.idForLog()}}, LogError(refusal));
            continue;
        }
        contents.push_back({i, reader.idForLog(), *name});
        texts.push_back(*content);
    }
    // Avoids asking for the attachments folder when the chunk brings no content.
    if (contents.empty()) {
        co_return StagedSnapshotFiles();
    }
    auto folderTask = m_storage->getAttachmentsDirectory();
    const QDir folder = co_await std::move(folderTask);
    auto staging = dtiStage(m_runner, folder.absolutePath(), std::move(contents), std::move(texts), m_logger,
                            QStringLiteral("Failed to save synced attachment file"));
    co_return co_await std::move(staging);
}

// The rows returned point into the payload, so the caller has to hold on to it for as long as it
// uses them; the image and attachment writers go back to the JSON for the file name.
QCoro::Task<SnapshotRows> DatabaseTableImporters::readRows(std::shared_ptr<const Json> payload) {
    // Captures nothing and takes the shared pointer by value, so the payload stays alive while the
    // worker reads it.
    const auto readPayload = [](std::shared_ptr<const Json> shared) {
        const auto rows = shared->find("rows");
        return rows == shared->end() ? SnapshotRows() : readSnapshotRows(*rows);
    };
    const auto rows = payload->find("rows");
    // A missing or malformed list is handled here too, as there is nothing to read. A chunk of 19
    // rows is read in place and one of 20 goes to the worker.
    if (rows == payload->end() || !rows->is_array() || static_cast<qint64>(rows->size()) < kDtiReadOnWorkerFrom) {
        // A few rows read at once cost less than the hop to the worker and back.
        co_return readPayload(std::move(payload));
    }
    // The payload is shared and never changed, so the worker reads it while the event loop goes on.
    auto reading = m_runner->run(readPayload, std::move(payload));
    co_return co_await std::move(reading);
}

// Sends a chunk to its table's writer. The writers check and write row by row, and an error can
// leave earlier rows written, so the call belongs inside a transaction. Only images and
// attachments use the staged files.
qint64 DatabaseTableImporters::importRows(ExportTable table, const SnapshotRows& rows,
                                          const SnapshotImportContext& context, StagedSnapshotFiles& staged) {
    if (rows.empty()) {
        return 0;
    }
    switch (table.value()) {
    case ExportTable::users:
        return importUsers(rows);
    case ExportTable::projects:
        return importProjects(rows, context);
    case ExportTable::nodes:
        return importNodes(rows, context);
    case ExportTable::relations:
        return importRelations(rows, context);
    case ExportTable::generalDatas:
        return importGeneralDatas(rows, context);
    case ExportTable::maintenanceDatas:
        return importMaintenanceDatas(rows, context);
    case ExportTable::remarks:
        return importRemarks(rows, context);
    case ExportTable::mediaDatas:
        return importMediaDatas(rows, context);
    case ExportTable::images:
        return importImages(rows, context, staged);
    case ExportTable::mediaDataImages:
        return importMediaDataImages(rows, context);
    case ExportTable::performanceParameters:
        return importPerformanceParameters(rows, context);
    case ExportTable::performanceValues:
        return importPerformanceValues(rows, context);
    case ExportTable::events:
        return importEvents(rows, context);
    case ExportTable::eventAttachments:
        return importEventAttachments(rows, context, staged);
    case ExportTable::changelogs:
        return importChangelogs(rows, context);
    case ExportTable::changelogFieldDiffs:
        return importChangelogFieldDiffs(rows, context);
    }
    // Reached only for a table value without a case above; nothing is written for it.
    return 0;
}

// Adds users this device does not know yet. Users belong to no single project, so there is no
// ownership check and no context.
qint64 DatabaseTableImporters::importUsers(const SnapshotRows& rows) {
    db::Database& database = *m_database;
    const db::TableInfo& table = db::User::tableInfo();
    DtiRefusals refused;
    DtiUpserter upserter(database, table, true);
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "users");
        const QString id = reader.text("id");
        const QString name = reader.text("name");
        const QString nickname = reader.text("nickname");
        const QString email = reader.text("email");
        const db::SqlColumns columns{{QStringLiteral("id"), id},
                                     {QStringLiteral("name"), name},
                                     {QStringLiteral("nickname"), nickname},
                                     {QStringLiteral("email"), email},
                                     {QStringLiteral("created_at"), reader.time("created_at")},
                                     {QStringLiteral("updated_at"), reader.time("updated_at")}};
        // Checked before the lookup, so a malformed row of a known user raises as well instead of
        // being passed over. The upserter validates again for rows that are written.
        db::validateColumns(table, table.recordName, columns, true);
        // Also finds users written earlier in this loop, so of two rows with the same id the first
        // one wins.
        const auto stored =
            database.customSelect(QStringLiteral("SELECT name, nickname, email FROM users WHERE id = ?"), {id});
        if (!stored.empty()) {
            // A known user is never overwritten, this device's own least of all.
            const db::SqlRow& known = stored.front();
            // Decides only whether the difference is reported, since the stored row stays in
            // either case. The times are not compared, so a row that differs in nothing else is
            // skipped silently.
            if (known.value(QStringLiteral("name")).toText() != name ||
                known.value(QStringLiteral("nickname")).toText() != nickname ||
                known.value(QStringLiteral("email")).toText() != email) {
                refused.add(id);
            }
            continue;
        }
        // The upserter was made with ignore set, so even here a conflict keeps the stored row.
        upserter.write(columns);
    }
    refused.report(*m_logger, "users", QStringLiteral("Kept known users instead of the snapshot's differing rows"));
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importProjects(const SnapshotRows& rows, const SnapshotImportContext& context) {
    DtiRefusals refused;
    DtiUpserter upserter(*m_database, db::Project::tableInfo());
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "projects");
        const QString id = reader.text("id");
        // An import concerns exactly one project, so a row with any other id is refused even if
        // that project is unknown here.
        if (id != context.projectId) {
            refused.add(id);
            continue;
        }
        // With a joiner the local copy belongs to that user, and the row's own user_id is not even
        // read. Without one the sender's value is kept and must be present as text. The other
        // importers that choose an owner do the same.
        const QString userId = context.joinerUserId ? *context.joinerUserId : reader.text("user_id");
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("name"), reader.text("name")},
                        {QStringLiteral("user_id"), userId},
                        {QStringLiteral("description"), reader.optText("description")},
                        {QStringLiteral("created_at"), reader.time("created_at")},
                        {QStringLiteral("updated_at"), reader.time("updated_at")},
                        {QStringLiteral("added_at"), context.importTime}});
    }
    refused.report(*m_logger, "projects", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importNodes(const SnapshotRows& rows, const SnapshotImportContext& context) {
    DtiRefusals refused;
    DtiUpserter upserter(*m_database, db::Node::tableInfo());
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "nodes");
        const QString id = reader.text("id");
        // Two separate questions: does the row claim this project, and is its id free or already
        // this project's. Without the second, a row claiming project A with the id of a node in
        // project B would pull that node out of B through the upsert.
        if (reader.text("project_id") != context.projectId ||
            dtiOwnedElsewhere(*m_database, QStringLiteral("SELECT project_id AS p FROM nodes WHERE id = ?"), id,
                              context.projectId)) {
            refused.add(id);
            continue;
        }
        const QString userId = context.joinerUserId ? *context.joinerUserId : reader.text("user_id");
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("user_id"), userId},
                        {QStringLiteral("project_id"), context.projectId},
                        {QStringLiteral("name"), reader.text("name")},
                        {QStringLiteral("type"), reader.text("type")},
                        {QStringLiteral("description"), reader.optText("description")},
                        {QStringLiteral("created_at"), reader.time("created_at")},
                        {QStringLiteral("updated_at"), reader.time("updated_at")}});
    }
    refused.report(*m_logger, "nodes", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importRelations(const SnapshotRows& rows, const SnapshotImportContext& context) {
    db::Database& database = *m_database;
    DtiRefusals refused;
    DtiUpserter upserter(database, db::Relation::tableInfo());
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "relations");
        const QString id = reader.text("id");
        const QString source = reader.text("source_id");
        const QString target = reader.text("target_id");
        // Both ends must already be stored as nodes of this project, so the nodes have to be
        // imported first. The comparison that needs no query comes first and spares the lookups
        // for plainly foreign rows.
        if (reader.text("project_id") != context.projectId || !dtiNodeInProject(database, source, context.projectId) ||
            !dtiNodeInProject(database, target, context.projectId) ||
            dtiOwnedElsewhere(database, QStringLiteral("SELECT project_id AS p FROM relations WHERE id = ?"), id,
                              context.projectId)) {
            refused.add(id);
            continue;
        }
        const QString userId = context.joinerUserId ? *context.joinerUserId : reader.text("user_id");
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("user_id"), userId},
                        {QStringLiteral("project_id"), context.projectId},
                        {QStringLiteral("source_id"), source},
                        {QStringLiteral("target_id"), target},
                        {QStringLiteral("description"), reader.optText("description")},
                        {QStringLiteral("created_at"), reader.time("created_at")},
                        {QStringLiteral("updated_at"), reader.time("updated_at")}});
    }
    refused.report(*m_logger, "relations", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

namespace {

// The columns of a node's key and value row (general and maintenance data).
db::SqlColumns dtiKeyValueColumns(const DtiRow& reader, const QString& userId) {
    // The order of the entries is the order of the statement's columns, and both tables use it
    // unchanged. node_id is the value importNodeRows has just checked, read again from the same
    // row.
    return db::SqlColumns{{QStringLiteral("id"), reader.text("id")},
                          {QStringLiteral("user_id"), userId},
                          {QStringLiteral("node_id"), reader.text("node_id")},
                          {QStringLiteral("key"), reader.text("key")},
                          {QStringLiteral("value"), reader.text("value")},
                          {QStringLiteral("created_at"), reader.time("created_at")},
                          {QStringLiteral("updated_at"), reader.time("updated_at")}};
}

} // namespace

// Shared path for tables whose rows hang directly on a node. It checks the node and the id,
// settles the owner and leaves the column list to the callback. Tables with a second parent, such
// as performance values, have their own importer because this one checks just the node.
qint64 DatabaseTableImporters::importNodeRows(
    const SnapshotRows& rows, const SnapshotImportContext& context, const db::TableInfo& table,
    const std::function<db::SqlColumns(const SnapshotRow& row, const QString& userId)>& columns) {
    db::Database& database = *m_database;
    // Built once per call, as only the table name varies. For remarks it reads, quoting aside:
    // SELECT n.project_id AS p FROM remarks x JOIN nodes n ON n.id = x.node_id WHERE x.id = ?.
    const QString ownerSql = QStringLiteral("SELECT n.project_id AS p FROM ") +
                             db::quoteIdentifier(QString::fromLatin1(table.name)) +
                             QStringLiteral(" x JOIN nodes n ON n.id = x.node_id WHERE x.id = ?");
    DtiRefusals refused;
    DtiUpserter upserter(database, table);
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, table.name);
        const QString id = reader.text("id");
        // The first test looks at the node the row names, the second at the node a stored row with
        // this id hangs on. Both are needed, because a row could name a node of this project and
        // still reuse an id from another.
        if (!dtiNodeInProject(database, reader.text("node_id"), context.projectId) ||
            dtiOwnedElsewhere(database, ownerSql, id, context.projectId)) {
            refused.add(id);
            continue;
        }
        const QString userId = context.joinerUserId ? *context.joinerUserId : reader.text("user_id");
        // Called only for accepted rows. It has to return the same columns in the same order each
        // time, since the upserter builds its statement from the first result.
        upserter.write(columns(row, userId));
    }
    refused.report(*m_logger, table.name, kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importGeneralDatas(const SnapshotRows& rows, const SnapshotImportContext& context) {
    // No sort order: the column's default 0 applies.
    return importNodeRows(rows, context, db::GeneralData::tableInfo(),
                          [](const SnapshotRow& row, const QString& userId) {
                              // Building a second reader costs little, as it only refers to the
                              // row. When the row already exists, its stored sort_order survives,
                              // because the update sets just the columns given here.
                              return dtiKeyValueColumns(DtiRow(row, "general_datas"), userId);
                          });
}

qint64 DatabaseTableImporters::importMaintenanceDatas(const SnapshotRows& rows, const SnapshotImportContext& context) {
    // Same columns as general data; the table description alone decides where the rows go and
    // which table the ownership query reads.
    return importNodeRows(rows, context, db::MaintenanceData::tableInfo(),
                          [](const SnapshotRow& row, const QString& userId) {
                              return dtiKeyValueColumns(DtiRow(row, "maintenance_datas"), userId);
                          });
}

qint64 DatabaseTableImporters::importRemarks(const SnapshotRows& rows, const SnapshotImportContext& context) {
    // Remarks have no updated_at, so this list is one column shorter than those of most node
    // tables.
    return importNodeRows(rows, context, db::Remark::tableInfo(), [](const SnapshotRow& row, const QString& userId) {
        const DtiRow reader(row, "remarks");
        return db::SqlColumns{{QStringLiteral("id"), reader.text("id")},
                              {QStringLiteral("user_id"), userId},
                              {QStringLiteral("node_id"), reader.text("node_id")},
                              {QStringLiteral("remark"), reader.text("remark")},
                              {QStringLiteral("created_at"), reader.time("created_at")}};
    });
}

qint64 DatabaseTableImporters::importMediaDatas(const SnapshotRows& rows, const SnapshotImportContext& context) {
    // Has to be imported before the links in media_data_images, which are refused while their
    // media data is not stored.
    return importNodeRows(rows, context, db::MediaData::tableInfo(), [](const SnapshotRow& row, const QString& userId) {
        const DtiRow reader(row, "media_datas");
        return db::SqlColumns{{QStringLiteral("id"), reader.text("id")},
                              {QStringLiteral("user_id"), userId},
                              {QStringLiteral("node_id"), reader.text("node_id")},
                              {QStringLiteral("name"), reader.text("name")},
                              {QStringLiteral("created_at"), reader.time("created_at")},
                              {QStringLiteral("updated_at"), reader.time("updated_at")}};
    });
}

qint64 DatabaseTableImporters::importImages(const SnapshotRows& rows, const SnapshotImportContext& context,
                                            StagedSnapshotFiles& staged) {
    // Kept in a class of its own because it shares its naming and logging with the staging of the
    // same files.
    return imageImporter().importImages(rows, context, staged);
}

// Links an image to a media data entry. The row names neither user nor project, so its owner is
// found by way of the media data's node.
qint64 DatabaseTableImporters::importMediaDataImages(const SnapshotRows& rows, const SnapshotImportContext& context) {
    db::Database& database = *m_database;
    DtiRefusals refused;
    DtiUpserter upserter(database, db::MediaDataImage::tableInfo());
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "media_data_images");
        const QString id = reader.text("id");
        const QString mediaDataId = reader.text("media_data_id");
        const QString imageId = reader.text("image_id");
        // Three conditions: the media data belongs to this project, the image is not in use by
        // another one, and the link's id is not taken there. The middle one stops a link from
        // tying this project to another project's picture.
        if (!dtiMatches(database,
                        QStringLiteral("SELECT 1 FROM media_datas x JOIN nodes n ON n.id = x.node_id "
                                       "WHERE x.id = ? AND n.project_id = ?"),
                        {mediaDataId, context.projectId}) ||
            dtiImageLinkedElsewhere(database, imageId, context.projectId) ||
            dtiOwnedElsewhere(database,
                              QStringLiteral("SELECT n.project_id AS p FROM media_data_images l JOIN media_datas m ON "
                                             "m.id = l.media_data_id JOIN nodes n ON n.id = m.node_id WHERE l.id = ?"),
                              id, context.projectId)) {
            refused.add(id);
            continue;
        }
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("media_data_id"), mediaDataId},
                        {QStringLiteral("image_id"), imageId}});
    }
    refused.report(*m_logger, "media_data_images", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importPerformanceParameters(const SnapshotRows& rows,
                                                           const SnapshotImportContext& context) {
    return importNodeRows(
        rows, context, db::PerformanceParameter::tableInfo(), [](const SnapshotRow& row, const QString& userId) {
            const DtiRow reader(row, "performance_parameters");
            // An absent or null sort_order becomes 0, while a value of another kind raises an
            // error.
            return db::SqlColumns{{QStringLiteral("id"), reader.text("id")},
                                  {QStringLiteral("user_id"), userId},
                                  {QStringLiteral("node_id"), reader.text("node_id")},
                                  {QStringLiteral("name"), reader.text("name")},
                                  {QStringLiteral("sort_order"), reader.optInteger("sort_order").value_or(0)},
                                  {QStringLiteral("created_at"), reader.time("created_at")},
                                  {QStringLiteral("updated_at"), reader.time("updated_at")}};
        });
}

qint64 DatabaseTableImporters::importPerformanceValues(const SnapshotRows& rows, const SnapshotImportContext& context) {
    db::Database& database = *m_database;
    DtiRefusals refused;
    DtiUpserter upserter(database, db::PerformanceValue::tableInfo());
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "performance_values");
        const QString id = reader.text("id");
        const QString parameterId = reader.text("parameter_id");
        // A value has two parents, its node and its parameter, and each is looked up in this
        // project. Parameters must therefore be imported before their values. The last query
        // catches an id that already belongs to another project's value.
        if (!dtiNodeInProject(database, reader.text("node_id"), context.projectId) ||
            !dtiMatches(database,
                        QStringLiteral("SELECT 1 FROM performance_parameters x JOIN nodes n ON n.id = x.node_id "
                                       "WHERE x.id = ? AND n.project_id = ?"),
                        {parameterId, context.projectId}) ||
            dtiOwnedElsewhere(database,
                              QStringLiteral("SELECT n.project_id AS p FROM performance_values x JOIN nodes n ON "
                                             "n.id = x.node_id WHERE x.id = ?"),
                              id, context.projectId)) {
            refused.add(id);
            continue;
        }
        const QString userId = context.joinerUserId ? *context.joinerUserId : reader.text("user_id");
        // There is no updated_at here, matching what the sender's converter writes.
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("parameter_id"), parameterId},
                        {QStringLiteral("user_id"), userId},
                        {QStringLiteral("node_id"), reader.text("node_id")},
                        {QStringLiteral("value"), reader.text("value")},
                        {QStringLiteral("description"), reader.optText("description")},
                        {QStringLiteral("created_at"), reader.time("created_at")}});
    }
    refused.report(*m_logger, "performance_values", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importEvents(const SnapshotRows& rows, const SnapshotImportContext& context) {
    return importNodeRows(rows, context, db::Event::tableInfo(), [](const SnapshotRow& row, const QString& userId) {
        const DtiRow reader(row, "events");
        // An absent or null description or tags entry becomes an empty text, whereas title has to
        // be present.
        return db::SqlColumns{{QStringLiteral("id"), reader.text("id")},
                              {QStringLiteral("user_id"), userId},
                              {QStringLiteral("node_id"), reader.text("node_id")},
                              {QStringLiteral("title"), reader.text("title")},
                              {QStringLiteral("description"), reader.optText("description").value_or(QString())},
                              {QStringLiteral("tags"), reader.optText("tags").value_or(QString())},
                              {QStringLiteral("created_at"), reader.time("created_at")},
                              {QStringLiteral("updated_at"), reader.time("updated_at")}};
    });
}

qint64 DatabaseTableImporters::importEventAttachments(const SnapshotRows& rows, const SnapshotImportContext& context,
                                                      StagedSnapshotFiles& staged) {
    db::Database& database = *m_database;
    DtiRefusals refused;
    QStringList missing;
    DtiUpserter upserter(database, db::EventAttachment::tableInfo());
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const SnapshotRow& row = rows[static_cast<std::size_t>(i)];
        const DtiRow reader(row, "event_attachments");
        // The whole row is left out, not just its file, so no attachment is listed whose file the
        // sender could not supply.
        if (reader.flag("file_missing")) {
            missing << reader.idForLog();
            continue;
        }
        const QString id = reader.text("id");
        const QString eventId = reader.text("event_id");
        // An attachment names no node, so its project is reached through the event. Events must be
        // stored first, or every attachment of theirs is refused.
        if (!dtiMatches(database,
                        QStringLiteral("SELECT 1 FROM events x JOIN nodes n ON n.id = x.node_id "
                                       "WHERE x.id = ? AND n.project_id = ?"),
                        {eventId, context.projectId}) ||
            dtiOwnedElsewhere(database,
                              QStringLiteral("SELECT n.project_id AS p FROM event_attachments a JOIN events e ON "
                                             "e.id = a.event_id JOIN nodes n ON n.id = e.node_id WHERE a.id = ?"),
                              id, context.projectId)) {
            refused.add(id);
            continue;
        }
        // The result is dropped on purpose: the call raises if file_path is absent or not text.
        // The stored path is worked out below from the row's id and extension.
        reader.text("file_path");
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("event_id"), eventId},
                        {QStringLiteral("type"), reader.text("type")},
                        {QStringLiteral("file_path"), canonicalAttachmentPath(row.json())},
                        {QStringLiteral("file_name"), reader.text("file_name")},
                        {QStringLiteral("file_size"), reader.optInteger("file_size")},
                        {QStringLiteral("created_at"), reader.time("created_at")}});
        // Comes last, so an error while reading or writing the row leaves its file unmarked. A row
        // that came without content has no staged file, and the call does nothing.
        staged.keep(i);
    }
    if (!missing.isEmpty()) {
        m_logger->w(QStringLiteral("Skipping attachment rows flagged as file_missing by sender"),
                    Json{{"skipped_count", missing.size()}, {"attachment_ids_sample", missing.mid(0, kDtiLogSample)}});
    }
    refused.report(*m_logger, "event_attachments", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importChangelogs(const SnapshotRows& rows, const SnapshotImportContext& context) {
    db::Database& database = *m_database;
    DtiRefusals refused;
    DtiUpserter upserter(database, db::Changelog::tableInfo());
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "changelogs");
        const QString id = reader.text("id");
        // A record is accepted only if it names this project and its id is not already in use by
        // another project's history.
        if (reader.text("project_id") != context.projectId ||
            dtiOwnedElsewhere(database, QStringLiteral("SELECT project_id AS p FROM changelogs WHERE id = ?"), id,
                              context.projectId)) {
            refused.add(id);
            continue;
        }
        const QString origin = reader.text("origin_device_id");
        std::optional<DateTime> receivedAt = reader.optTime("received_at");
        // Suppose this is device A. A record from B without a received time gets the import time,
        // so it does not pass for a local one. A record that A made earlier and now gets back
        // keeps its NULL, and a time that was sent is kept in either case.
        if (!receivedAt && origin != context.localDeviceId) {
            // A NULL received time marks this device's own records.
            receivedAt = context.importTime;
        }
        // user_id is the author as sent, not the joiner: the history keeps saying who made a
        // change. The hash is stored as received, and the two values may be null, as they are for
        // sensitive fields.
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("project_id"), context.projectId},
                        {QStringLiteral("user_id"), reader.text("user_id")},
                        {QStringLiteral("origin_device_id"), origin},
                        {QStringLiteral("action_type"), reader.text("action_type")},
                        {QStringLiteral("object_type"), reader.text("object_type")},
                        {QStringLiteral("object_id"), reader.text("object_id")},
                        {QStringLiteral("local_index"), reader.integer("local_index")},
                        {QStringLiteral("field_name"), reader.text("field_name")},
                        {QStringLiteral("before_value"), reader.optText("before_value")},
                        {QStringLiteral("after_value"), reader.optText("after_value")},
                        {QStringLiteral("hash"), reader.text("hash")},
                        {QStringLiteral("created_at"), reader.time("created_at")},
                        {QStringLiteral("received_at"), receivedAt}});
    }
    refused.report(*m_logger, "changelogs", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

qint64 DatabaseTableImporters::importChangelogFieldDiffs(const SnapshotRows& rows,
                                                         const SnapshotImportContext& context) {
    db::Database& database = *m_database;
    DtiRefusals refused;
    DtiUpserter upserter(database, db::ChangelogFieldDiff::tableInfo());
    for (const SnapshotRow& row : rows) {
        const DtiRow reader(row, "changelog_field_diffs");
        const QString id = reader.text("id");
        const QString changelogId = reader.text("changelog_id");
        // A diff has no project column, so the changelog it refers to must already be stored for
        // this project. The second query follows a stored diff with the same id to its own
        // changelog, so another project's diff is not overwritten.
        if (!dtiMatches(database, QStringLiteral("SELECT 1 FROM changelogs WHERE id = ? AND project_id = ?"),
                        {changelogId, context.projectId}) ||
            dtiOwnedElsewhere(database,
                              QStringLiteral("SELECT c.project_id AS p FROM changelog_field_diffs d JOIN changelogs c "
                                             "ON c.id = d.changelog_id WHERE d.id = ?"),
                              id, context.projectId)) {
            refused.add(id);
            continue;
        }
        // Unlike in a changelog row, an absent or null value is replaced by an empty text here.
        upserter.write({{QStringLiteral("id"), id},
                        {QStringLiteral("changelog_id"), changelogId},
                        {QStringLiteral("field_name"), reader.text("field_name")},
                        {QStringLiteral("before_value"), reader.optText("before_value").value_or(QString())},
                        {QStringLiteral("after_value"), reader.optText("after_value").value_or(QString())}});
    }
    refused.report(*m_logger, "changelog_field_diffs", kDtiForeignRowsMessage);
    return static_cast<qint64>(rows.size());
}

} // namespace tovrin
