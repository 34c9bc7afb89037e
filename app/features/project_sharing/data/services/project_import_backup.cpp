/*
 * Keeps a copy of a project's rows on the disk so that an import which breaks off can be undone.
 * capture reads the rows table by table, keep writes them as a JSON file followed by a marker
 * file, and discard removes both. The marker alone decides whether a copy counts:
 * restoreLeftBehind puts back each project whose marker is still there and deletes copies without
 * one. capture, deleteProjectData and restore open no transaction themselves, so a caller that
 * needs them to take effect as a whole must provide it.
 */
#include "features/project_sharing/data/services/project_import_backup.h"

#include "core/error/exceptions.h"
#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/util/atomic_file.h"
#include "core/util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tovrin {

namespace {

// kept compares format and version for equality, so changing either one makes copies already on
// the disk unreadable and their restore fails.
const char* const kPibFormat = "tovrin-pre-import-copy";
constexpr int kPibVersion = 1;
// restoreLeftBehind finds files by this prefix and cuts it off to get the project id; files
// written under another prefix would not be found.
const char* const kPibPrefix = "pre_import_";

// One table of the copy: the rows that belong to the project, selected by one parameter (the project id).
struct PibSelection {
    const db::TableInfo& (*info)();
    // Must hold exactly one placeholder, because capture binds the project id and nothing else.
    const char* where;
};

// Used by both capture and deleteProjectData. It looks the project up through the nodes table, so
// it matches nothing once the project's nodes are deleted.
const char* const kPibByNode = "node_id IN (SELECT id FROM nodes WHERE project_id = ?)";

// Parents before children, so a restore inserts in this order.
const std::vector<PibSelection>& pibSelections() {
    // A table missing from this list is neither copied nor accepted on restore. Images have no
    // project column in these queries and are reached through their links to media data, so an
    // image without such a link is not copied. Images stand before media_data_images because the
    // link rows refer to them.
    static const std::vector<PibSelection> selections{
        {&db::Project::tableInfo, "id = ?"},
        {&db::Node::tableInfo, "project_id = ?"},
        {&db::Relation::tableInfo, "project_id = ?"},
        {&db::GeneralData::tableInfo, kPibByNode},
        {&db::MaintenanceData::tableInfo, kPibByNode},
        {&db::Remark::tableInfo, kPibByNode},
        {&db::MediaData::tableInfo, kPibByNode},
        {&db::Image::tableInfo,
         "id IN (SELECT l.image_id FROM media_data_images l JOIN media_datas m ON m.id = l.media_data_id "
         "JOIN nodes n ON n.id = m.node_id WHERE n.project_id = ?)"},
        {&db::MediaDataImage::tableInfo,
         "media_data_id IN (SELECT m.id FROM media_datas m JOIN nodes n ON n.id = m.node_id WHERE n.project_id = ?)"},
        {&db::PerformanceParameter::tableInfo, kPibByNode},
        {&db::PerformanceValue::tableInfo, kPibByNode},
        {&db::Event::tableInfo, kPibByNode},
        {&db::EventAttachment::tableInfo,
         "event_id IN (SELECT e.id FROM events e JOIN nodes n ON n.id = e.node_id WHERE n.project_id = ?)"},
        {&db::Changelog::tableInfo, "project_id = ?"},
        {&db::ChangelogFieldDiff::tableInfo, "changelog_id IN (SELECT id FROM changelogs WHERE project_id = ?)"},
    };
    return selections;
}

// Looks up a table name that came from a copy. Only names in the selection list are found, which
// keeps any other name in a file out of the SQL built by restore.
const db::TableInfo* pibTable(const QString& name) {
    for (const PibSelection& selection : pibSelections()) {
        if (name == QLatin1String(selection.info().name)) {
            return &selection.info();
        }
    }
    return nullptr;
}

// Keeps the kind of each value so that pibValueFromJson can give it back. Bytes are wrapped in an
// object to tell them from text: the two bytes 01 02 become {"base64": "AQI="}, while the text
// AQI= stays a plain string. A value of no listed kind is NULL.
Json pibValueToJson(const db::SqlValue& value) {
    const auto& variant = value.variant();
    if (std::holds_alternative<qint64>(variant)) {
        return std::get<qint64>(variant);
    }
    if (std::holds_alternative<double>(variant)) {
        return std::get<double>(variant);
    }
    if (std::holds_alternative<QString>(variant)) {
        return std::get<QString>(variant);
    }
    if (std::holds_alternative<QByteArray>(variant)) {
        return Json{{"base64", QString::fromLatin1(std::get<QByteArray>(variant).toBase64())}};
    }
    return nullptr;
}

// Reverses pibValueToJson. A kind that function does not write, such as a boolean or a list,
// raises FormatException instead of being stored as something else.
db::SqlValue pibValueFromJson(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return value.get<QString>();
    }
    if (value.is_object() && value.contains("base64") && value["base64"].is_string()) {
        return QByteArray::fromBase64(value["base64"].get<QString>().toLatin1());
    }
    throw FormatException(QStringLiteral("A kept project copy holds a value of an unknown kind"));
}

// Puts the folder's entries (a rename, a removal) on the disk.
void pibSyncFolder(const QString& folder) {
#ifdef Q_OS_UNIX
    // A rename can be lost in a power cut until its folder is synced too, even when the file's
    // bytes are on the disk. A folder that cannot be opened is passed over without an error.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// Packs ids into one JSON text, for example ["i1","i2"], which json_each unfolds inside the
// statement. One placeholder thus serves a list of any length, and an empty list matches no row.
QString pibJoinedParams(const QStringList& values) {
    Json list = Json::array();
    for (const QString& value : values) {
        list.push_back(value);
    }
    return toJsonText(list);
}

} // namespace

ProjectImportBackup::ProjectImportBackup(std::shared_ptr<db::Database> database, QString dataFolder,
                                         std::shared_ptr<TaggedLogger> logger)
    : m_database(std::move(database)), m_folder(std::move(dataFolder)),
      m_logger(logger ? std::move(logger) : std::make_shared<TaggedLoggerImpl>(nullptr, QStringLiteral("DbImport"))) {}

// Project p1 gives pre_import_p1.json, and its marker differs only in the ending.
// restoreLeftBehind reads the id back out of these names, so both methods must change together
// with it.
QString ProjectImportBackup::copyPath(const QString& projectId) const {
    return QDir(m_folder).filePath(QLatin1String(kPibPrefix) + projectId + QStringLiteral(".json"));
}

QString ProjectImportBackup::markerPath(const QString& projectId) const {
    return QDir(m_folder).filePath(QLatin1String(kPibPrefix) + projectId + QStringLiteral(".marker"));
}

// Reads the project's rows in the order of pibSelections, parents first, which restore relies on.
// Columns are named one by one from the table info, so the copy records which columns its values
// belong to. Tables without rows are left out, and an unknown project gives an empty copy.
ProjectImportBackup::Copy ProjectImportBackup::capture(const QString& projectId) {
    Copy copy;
    for (const PibSelection& selection : pibSelections()) {
        const db::TableInfo& info = selection.info();
        TableRows table;
        table.table = QString::fromLatin1(info.name);
        for (const db::ColumnInfo& column : info.columns) {
            table.columns << QString::fromLatin1(column.name);
        }
        QStringList quoted;
        for (const QString& column : table.columns) {
            quoted << db::quoteIdentifier(column);
        }
        const QString sql = QStringLiteral("SELECT ") + quoted.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                            db::quoteIdentifier(table.table) + QStringLiteral(" WHERE ") +
                            QLatin1String(selection.where) + QStringLiteral(" ORDER BY rowid");
        for (const db::SqlRow& row : m_database->customSelect(sql, {projectId})) {
            std::vector<db::SqlValue> values;
            values.reserve(row.entries().size());
            // The column name is dropped here: a value is tied to its column only by its position,
            // which must follow the SELECT list.
            for (const auto& [name, value] : row.entries()) {
                values.push_back(value);
            }
            table.rows.push_back(std::move(values));
        }
        if (!table.rows.empty()) {
            copy.push_back(std::move(table));
        }
    }
    return copy;
}

qint64 ProjectImportBackup::rowCount(const Copy& copy) {
    qint64 rows = 0;
    for (const TableRows& table : copy) {
        rows += static_cast<qint64>(table.rows.size());
    }
    return rows;
}

// Writes the copy, then the marker, replacing earlier files of the same project. It throws
// StateError when either write fails, so a caller that gets past it has a copy that
// restoreLeftBehind will find.
void ProjectImportBackup::keep(const QString& projectId, const Copy& copy) {
    Json tables = Json::array();
    for (const TableRows& table : copy) {
        Json rows = Json::array();
        for (const auto& values : table.rows) {
            Json row = Json::array();
            for (const db::SqlValue& value : values) {
                row.push_back(pibValueToJson(value));
            }
            rows.push_back(std::move(row));
        }
        Json columns = Json::array();
        for (const QString& column : table.columns) {
            columns.push_back(column);
        }
        tables.push_back(Json{{"table", table.table}, {"columns", std::move(columns)}, {"rows", std::move(rows)}});
    }
    const Json document{
        {"format", kPibFormat}, {"version", kPibVersion}, {"project_id", projectId}, {"tables", std::move(tables)}};
    QString error;
    if (!QDir().mkpath(m_folder) || !writeFileAtomically(copyPath(projectId), toJsonBytes(document), &error)) {
        throw StateError(QStringLiteral("Could not keep the project's copy before the import: ") + error);
    }
    // Without this sync, a power cut could leave the marker on the disk while the copy's own
    // rename is lost.
    pibSyncFolder(m_folder);
    // The marker goes last: a marker always names a copy that is whole on the disk.
    const Json marker{{"project_id", projectId}, {"copy", QFileInfo(copyPath(projectId)).fileName()}};
    if (!writeFileAtomically(markerPath(projectId), toJsonBytes(marker), &error)) {
        // Without a marker the copy would not be used, so it is removed at once instead of waiting
        // for the next restoreLeftBehind.
        QFile::remove(copyPath(projectId));
        throw StateError(QStringLiteral("Could not mark the project's kept copy: ") + error);
    }
    pibSyncFolder(m_folder);
}

// Looks at the marker only; a copy file without one does not count as kept.
bool ProjectImportBackup::hasKept(const QString& projectId) const {
    return QFileInfo::exists(markerPath(projectId));
}

// Gives nothing only when there is no marker. With a marker, a copy that is missing, unreadable or
// malformed throws, so the caller cannot mistake it for having nothing to restore.
std::optional<ProjectImportBackup::Copy> ProjectImportBackup::kept(const QString& projectId) {
    if (!hasKept(projectId)) {
        return std::nullopt;
    }
    QFile file(copyPath(projectId));
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("The kept copy of the project cannot be read: ") + file.errorString());
    }
    const Json document = parseJson(file.readAll());
    // An absent key reads as null and fails the comparison like a wrong value. The project id is
    // checked as well, so a copy file renamed to another project's name is refused.
    if (!document.is_object() || document.value("format", Json()) != kPibFormat ||
        document.value("version", Json()) != kPibVersion || document.value("project_id", Json()) != Json(projectId) ||
        !document.contains("tables") || !document["tables"].is_array()) {
        throw FormatException(QStringLiteral("The kept copy of the project is not one this program wrote"));
    }
    Copy copy;
    for (const Json& entry : document["tables"]) {
        if (!entry.is_object() || !entry.contains("table") || !entry["table"].is_string() ||
            !entry.contains("columns") || !entry["columns"].is_array() || !entry.contains("rows") ||
            !entry["rows"].is_array()) {
            throw FormatException(QStringLiteral("A table of the kept project copy is malformed"));
        }
        TableRows table;
        table.table = entry["table"].get<QString>();
        // Table and column names from the file end up in the SQL of restore, so each must exist in
        // the known table infos. A copy may list fewer columns than the table has, but no unknown
        // ones.
        const db::TableInfo* info = pibTable(table.table);
        if (info == nullptr) {
            throw FormatException(QStringLiteral("The kept project copy names an unknown table"));
        }
        for (const Json& column : entry["columns"]) {
            if (!column.is_string() || info->column(column.get<QString>()) == nullptr) {
                throw FormatException(QStringLiteral("The kept project copy names an unknown column"));
            }
            table.columns << column.get<QString>();
        }
        for (const Json& row : entry["rows"]) {
            // Values are matched to columns by position, so a row of 3 values under 4 columns
            // cannot be assigned and the whole copy is refused.
            if (!row.is_array() || row.size() != static_cast<std::size_t>(table.columns.size())) {
                throw FormatException(QStringLiteral("A row of the kept project copy is malformed"));
            }
            std::vector<db::SqlValue> values;
            for (const Json& value : row) {
                values.push_back(pibValueFromJson(value));
            }
            table.rows.push_back(std::move(values));
        }
        copy.push_back(std::move(table));
    }
    return copy;
}

// The outcome is judged by whether the files still exist, not by the removal calls. It is
// therefore also true when nothing was kept.
bool ProjectImportBackup::discard(const QString& projectId) {
    // The marker first: a copy without a marker is only left-over bytes.
    QFile::remove(markerPath(projectId));
    QFile::remove(copyPath(projectId));
    pibSyncFolder(m_folder);
    return !QFileInfo::exists(markerPath(projectId)) && !QFileInfo::exists(copyPath(projectId));
}

// Deletes the project's rows from the bottom up, because most statements find their rows through a
// parent table that must still be filled. The result maps a name for each table to the count its
// statement returned.
QMap<QString, qint64> ProjectImportBackup::deleteProjectData(const QString& projectId) {
    db::Database& database = *m_database;
    QMap<QString, qint64> removed;
    // Without nodes, the tables reached through them are skipped, and their names are then absent
    // from the result rather than 0.
    const bool hasNodes =
        !database.customSelect(QStringLiteral("SELECT 1 FROM nodes WHERE project_id = ? LIMIT 1"), {projectId}).empty();
    if (hasNodes) {
        // The ids are collected before the links are deleted, since the links are the only way
        // from the project to its images here. The links then go before the images they point to.
        QStringList imageIds;
        for (const db::SqlRow& row :
             database.customSelect(QStringLiteral("SELECT DISTINCT l.image_id AS id FROM media_data_images l JOIN "
                                                  "media_datas m ON m.id = l.media_data_id JOIN nodes n ON n.id = "
                                                  "m.node_id WHERE n.project_id = ?"),
                                   {projectId})) {
            imageIds << row.value(QStringLiteral("id")).toText();
        }
        removed.insert(QStringLiteral("mediaDataImages"),
                       database.customUpdate(QStringLiteral("DELETE FROM media_data_images WHERE media_data_id IN "
                                                            "(SELECT m.id FROM media_datas m JOIN nodes n ON n.id = "
                                                            "m.node_id WHERE n.project_id = ?)"),
                                             {projectId}));
        removed.insert(
            QStringLiteral("images"),
            database.customUpdate(QStringLiteral("DELETE FROM images WHERE id IN (SELECT value FROM json_each(?))"),
                                  {pibJoinedParams(imageIds)}));
        const std::pair<const char*, const char*> nodeTables[] = {{"mediaDatas", "media_datas"},
                                                                  {"remarks", "remarks"},
                                                                  {"maintenanceDatas", "maintenance_datas"},
                                                                  {"generalDatas", "general_datas"}};
        // The table name is joined into the text because a placeholder cannot stand for a table;
        // the names come from the fixed list above.
        for (const auto& [name, table] : nodeTables) {
            removed.insert(QString::fromLatin1(name),
                           database.customUpdate(QStringLiteral("DELETE FROM ") + QLatin1String(table) +
                                                     QStringLiteral(" WHERE ") + QLatin1String(kPibByNode),
                                                 {projectId}));
        }
        // Attachments are found through their events, so they must go before the events table is
        // cleared below.
        removed.insert(QStringLiteral("eventAttachments"),
                       database.customUpdate(QStringLiteral("DELETE FROM event_attachments WHERE event_id IN (SELECT "
                                                            "e.id FROM events e JOIN nodes n ON n.id = e.node_id "
                                                            "WHERE n.project_id = ?)"),
                                             {projectId}));
        const std::pair<const char*, const char*> lastNodeTables[] = {
            {"events", "events"},
            {"performanceValues", "performance_values"},
            {"performanceParameters", "performance_parameters"}};
        for (const auto& [name, table] : lastNodeTables) {
            removed.insert(QString::fromLatin1(name),
                           database.customUpdate(QStringLiteral("DELETE FROM ") + QLatin1String(table) +
                                                     QStringLiteral(" WHERE ") + QLatin1String(kPibByNode),
                                                 {projectId}));
        }
    }
    // From here on rows are found by the project id, so these statements also run for a project
    // without nodes. The field diffs go first because they are found through the changelogs.
    removed.insert(QStringLiteral("changelogFieldDiffs"),
                   database.customUpdate(QStringLiteral("DELETE FROM changelog_field_diffs WHERE changelog_id IN "
                                                        "(SELECT id FROM changelogs WHERE project_id = ?)"),
                                         {projectId}));
    removed.insert(QStringLiteral("changelogs"),
                   database.customUpdate(QStringLiteral("DELETE FROM changelogs WHERE project_id = ?"), {projectId}));
    removed.insert(QStringLiteral("relations"),
                   database.customUpdate(QStringLiteral("DELETE FROM relations WHERE project_id = ?"), {projectId}));
    // Only now can the nodes go: each node-based statement above selects through this table.
    removed.insert(QStringLiteral("nodes"),
                   database.customUpdate(QStringLiteral("DELETE FROM nodes WHERE project_id = ?"), {projectId}));
    // Sync statuses name the project without a cascade and are kept: the project row then stays too, and
    // the import or the restore writes over it.
    removed.insert(QStringLiteral("projects"),
                   database.customUpdate(QStringLiteral("DELETE FROM projects WHERE id = ? AND NOT EXISTS (SELECT 1 "
                                                        "FROM sync_statuses WHERE project_id = ?)"),
                                         {projectId, projectId}));
    // The count under "projects" is 0 when a sync status kept the project row in place.
    return removed;
}

// Brings the project back to the state in the copy. If it throws halfway, the old rows are already
// deleted, so it must run inside a transaction that rolls back.
void ProjectImportBackup::restore(const QString& projectId, const Copy& copy) {
    // Writing the copy over the present rows would not be enough: rows the import added under new
    // ids would stay.
    deleteProjectData(projectId);
    for (const TableRows& table : copy) {
        const db::TableInfo* info = pibTable(table.table);
        if (info == nullptr) {
            throw FormatException(QStringLiteral("The kept project copy names an unknown table"));
        }
        QStringList quoted;
        QStringList marks;
        QStringList updates;
        for (const QString& column : table.columns) {
            // Checked again because a copy can also come straight from capture, without the checks
            // in kept.
            if (info->column(column) == nullptr) {
                throw FormatException(QStringLiteral("The kept project copy names an unknown column"));
            }
            quoted << db::quoteIdentifier(column);
            marks << QStringLiteral("?");
            // The key identifies the conflicting row and is not updated. Columns id and name give:
            // INSERT ... VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET name = excluded.name. The
            // conflict arises, for example, for a project row that deleteProjectData left because
            // of its sync statuses.
            if (column != QLatin1String(info->primaryKey)) {
                updates << db::quoteIdentifier(column) + QStringLiteral(" = excluded.") + db::quoteIdentifier(column);
            }
        }
        QString sql = QStringLiteral("INSERT INTO ") + db::quoteIdentifier(table.table) + QStringLiteral(" (") +
                      quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                      marks.join(QStringLiteral(", ")) + QStringLiteral(") ON CONFLICT (") +
                      db::quoteIdentifier(QString::fromLatin1(info->primaryKey)) + QStringLiteral(") DO ");
        // With the key as the only column there is nothing to set, and UPDATE SET with an empty
        // list would be a syntax error.
        sql += updates.isEmpty() ? QStringLiteral("NOTHING")
                                 : QStringLiteral("UPDATE SET ") + updates.join(QStringLiteral(", "));
        for (const auto& values : table.rows) {
            m_database->customUpdate(sql, db::SqlParams(values.begin(), values.end()));
        }
    }
}

// Restores every project whose marker is still present and returns how many succeeded. A marker
// means its import was not concluded with discard, so this must not run while an import is under
// way: it would undo that import.
int ProjectImportBackup::restoreLeftBehind() {
    const QDir folder(m_folder);
    int restored = 0;
    const QStringList markers =
        folder.entryList({QLatin1String(kPibPrefix) + QStringLiteral("*.marker")}, QDir::Files, QDir::Name);
    for (const QString& name : markers) {
        // For pre_import_p1.marker, the 11 characters of the prefix and the 7 of the ending are
        // cut off, leaving p1.
        const QString projectId =
            name.mid(static_cast<qsizetype>(qstrlen(kPibPrefix))).chopped(static_cast<qsizetype>(qstrlen(".marker")));
        // A name that does not hold a valid id was not made for a project; the file is left alone.
        if (!SyncFilePathValidator::isValidId(projectId)) {
            continue;
        }
        try {
            const std::optional<Copy> copy = kept(projectId);
            if (!copy) {
                continue;
            }
            // The transaction makes deletion and rewriting take effect together or not at all. The
            // changelog scope is disabled because the copy brings the project's own changelog rows
            // with it.
            m_database->transaction([&] { ChangelogScope::disabled([&] { restore(projectId, *copy); }); });
            m_logger->i(QStringLiteral("Restored the project copy kept before an interrupted import"),
                        Json{{"projectId", projectId}, {"rows", rowCount(*copy)}});
            ++restored;
            // The files go only after the transaction has ended. If the program stops in between,
            // or the removal fails, the next run restores the same rows again. The project counts
            // as restored either way.
            if (!discard(projectId)) {
                m_logger->w(QStringLiteral("Could not remove the kept project copy after restoring it"),
                            Json{{"projectId", projectId}, {"path", copyPath(projectId)}});
            }
        } catch (...) {
            // Caught per project, so one bad copy does not keep the others from being restored.
            // The marker stays in place, which is what makes the next run try again.
            m_logger->e(QStringLiteral("Could not restore the project copy kept before an interrupted import; it "
                                       "is kept and tried again at the next start"),
                        Json{{"projectId", projectId}, {"path", copyPath(projectId)}},
                        LogError(std::current_exception()));
        }
    }
    // A copy without its marker was never in force (cut off before the marker, or after it was removed).
    const QStringList copies =
        folder.entryList({QLatin1String(kPibPrefix) + QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : copies) {
        // The 5 characters cut off are the ending .json.
        const QString projectId = name.mid(static_cast<qsizetype>(qstrlen(kPibPrefix))).chopped(5);
        // A copy whose restore has just failed still has its marker and is therefore spared here.
        if (SyncFilePathValidator::isValidId(projectId) && !hasKept(projectId)) {
            QFile::remove(folder.filePath(name));
        }
    }
    return restored;
}

} // namespace tovrin
