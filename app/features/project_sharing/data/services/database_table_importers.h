#pragma once

#include "core/infrastructure/database/database.h"
#include "core/util/date_time.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/export_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

class Clock;
class ImageStorageService;
class IsolateRunnerInterface;
class TaggedLogger;

// Decodes standard base64 texts in order; a text that is not valid base64 raises FormatException. Pure,
// so the background worker can run it.
std::vector<QByteArray> batchBase64Decode(std::vector<QString> texts);

// One row of a chunk read into Qt values once: each key's value as the importers ask for it, times
// parsed. Pure, so the background worker reads a chunk's rows before its transaction and the
// transaction only checks and writes. It keeps a reference to its row, which must outlive it.
class SnapshotRow {
public:
    enum class Kind { null, text, integer, tooLarge, boolean, other };
    struct Field {
        std::string key;
        Kind kind = Kind::null;
        QString text;
        qint64 integer = 0;
        bool flag = false;
        // For a text under a key ending in "_at" that reads as a time.
        std::optional<DateTime> time;
    };

    // Without contents, an image's or attachment's "file_content" is left out (it is written beforehand).
    explicit SnapshotRow(const Json& row, bool withContents = true);

    bool isObject() const { return m_row->is_object(); }
    const Json& json() const { return *m_row; }
    const Field* find(const char* key) const;

private:
    const Json* m_row;
    std::vector<Field> m_fields;
};

// The rows of a chunk in order, without file contents; none when `rows` is not a list.
using SnapshotRows = std::vector<SnapshotRow>;
SnapshotRows readSnapshotRows(const Json& rows);

// What every row of one chunk is checked and written against.
struct SnapshotImportContext {
    // The project being imported: every row must lead to it.
    QString projectId;
    // This device's user, written into the user column of the ten tables that have one; none keeps the
    // row's own.
    std::optional<QString> joinerUserId;
    // Read once per chunk: the projects' `added_at` and the received time of other devices' records.
    DateTime importTime;
    // Change records made here keep a NULL received time.
    QString localDeviceId;
};

// The files a chunk's rows carried, written beside their final names before the chunk's transaction.
// Only the files of rows the transaction wrote are moved into place, after it committed; the others are
// removed, so a chunk that fails leaves no file of its own.
class StagedSnapshotFiles {
public:
    struct File {
        QString staged;
        QString target;
        bool keep = false;
    };

    StagedSnapshotFiles() = default;
    StagedSnapshotFiles(StagedSnapshotFiles&&) = default;
    StagedSnapshotFiles& operator=(StagedSnapshotFiles&&) = default;
    StagedSnapshotFiles(const StagedSnapshotFiles&) = delete;
    StagedSnapshotFiles& operator=(const StagedSnapshotFiles&) = delete;
    ~StagedSnapshotFiles();

    void add(int row, File file) { m_files[row] = std::move(file); }
    bool has(int row) const { return m_files.count(row) > 0; }
    void keep(int row);
    // Moves the kept files over their targets and removes the rest; the ids of files that could not be
    // moved.
    QStringList commit();
    // Removes every staged file.
    void discard();
    bool empty() const { return m_files.empty(); }

private:
    std::map<int, File> m_files;
};

// The importer of image rows: stages their inline contents and writes the rows.
class DatabaseImageImporter {
public:
    DatabaseImageImporter(std::shared_ptr<db::Database> database, std::shared_ptr<IsolateRunnerInterface> runner,
                          std::shared_ptr<ImageStorageService> storage, std::shared_ptr<TaggedLogger> logger = nullptr);

    QCoro::Task<StagedSnapshotFiles> stageImages(Json rows);
    qint64 importImages(const SnapshotRows& rows, const SnapshotImportContext& context, StagedSnapshotFiles& staged);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<ImageStorageService> m_storage;
    std::shared_ptr<TaggedLogger> m_logger;
};

// Writes the rows of one snapshot chunk into this device's database, one importer per table. The
// importers are synchronous and run inside the chunk's transaction; the files a chunk carries are decoded
// and written beforehand by `stageFiles`. Every importer refuses rows that do not lead to the imported
// project (logged once per call with a sample of ids), writes the others as upserts of the project's
// rows (users: insert-or-ignore) and returns the number of rows it was given.
class DatabaseTableImporters {
public:
    DatabaseTableImporters(std::shared_ptr<db::Database> database, std::shared_ptr<IsolateRunnerInterface> runner,
                           std::shared_ptr<ImageStorageService> storage,
                           std::shared_ptr<TaggedLogger> logger = nullptr);
    ~DatabaseTableImporters();

    // Decodes the inline contents of image or attachment rows (in place below 5 texts, on the background
    // worker from 5) and writes them beside their canonical names. Ids and extensions are checked before
    // any file call; a refused one writes nothing. Other tables stage nothing.
    QCoro::Task<StagedSnapshotFiles> stageFiles(ExportTable table, Json rows);

    // Reads a chunk's rows: on the background worker from 20 rows, at once below.
    QCoro::Task<SnapshotRows> readRows(std::shared_ptr<const Json> payload);

    // The importer of `table`, inside the caller's transaction.
    qint64 importRows(ExportTable table, const SnapshotRows& rows, const SnapshotImportContext& context,
                      StagedSnapshotFiles& staged);

    qint64 importUsers(const SnapshotRows& rows);
    qint64 importProjects(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importNodes(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importRelations(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importGeneralDatas(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importMaintenanceDatas(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importRemarks(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importMediaDatas(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importImages(const SnapshotRows& rows, const SnapshotImportContext& context, StagedSnapshotFiles& staged);
    qint64 importMediaDataImages(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importPerformanceParameters(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importPerformanceValues(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importEvents(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importEventAttachments(const SnapshotRows& rows, const SnapshotImportContext& context,
                                  StagedSnapshotFiles& staged);
    qint64 importChangelogs(const SnapshotRows& rows, const SnapshotImportContext& context);
    qint64 importChangelogFieldDiffs(const SnapshotRows& rows, const SnapshotImportContext& context);

    // The stored path of a file row: "images/<id><ext>" or "attachments/<id><ext>", or empty when the id
    // or the extension is refused.
    static QString canonicalImagePath(const Json& row);
    static QString canonicalAttachmentPath(const Json& row);

private:
    DatabaseImageImporter& imageImporter();
    // Rows of a node-keyed table: the node must be one of the project's.
    qint64 importNodeRows(const SnapshotRows& rows, const SnapshotImportContext& context, const db::TableInfo& table,
                          const std::function<db::SqlColumns(const SnapshotRow& row, const QString& userId)>& columns);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<ImageStorageService> m_storage;
    std::shared_ptr<TaggedLogger> m_logger;
    std::unique_ptr<DatabaseImageImporter> m_imageImporter;
};

} // namespace tovrin
