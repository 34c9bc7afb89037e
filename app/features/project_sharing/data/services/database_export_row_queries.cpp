/*
 * Gathers a project's rows for the export through one shared path: a condition picks the rows, a
 * typed select reads them in id order, and a converter turns each into a JSON object. The
 * conditions reach deeper tables through nested selections over the project id, which is bound
 * once per question mark. Rows that stand for files get extra keys describing the file, without
 * its bytes. A separate pair of queries collects the ids of the project's images and attachments
 * over the same nested selections.
 */
#include "features/project_sharing/data/services/database_export_row_queries.h"

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/util/json.h"
#include "features/project_sharing/data/services/database_row_converters.h"

#include <QFileInfo>

namespace tovrin {

namespace {

// The project's nodes, media data, events and change records, as nested selections over the project id.
#define ROW_QUERIES_NODE_IDS "SELECT id FROM nodes WHERE project_id = ?"
// Expands to a selection inside a selection, but the only question mark is the innermost one, in
// the node selection. getProjectFileIds relies on this: it binds exactly one project id to each of
// its statements.
#define ROW_QUERIES_MEDIA_DATA_IDS "SELECT id FROM media_datas WHERE node_id IN (" ROW_QUERIES_NODE_IDS ")"
#define ROW_QUERIES_EVENT_IDS "SELECT id FROM events WHERE node_id IN (" ROW_QUERIES_NODE_IDS ")"
#define ROW_QUERIES_CHANGELOG_IDS "SELECT id FROM changelogs WHERE project_id = ?"

// One sort key for every table, so each table read here needs an id column, link and diff tables
// included.
const QString& rowQueriesOrder() {
    static const QString kOrder = QStringLiteral("id");
    return kOrder;
}

} // namespace

DatabaseExportRowQueries::DatabaseExportRowQueries(std::shared_ptr<db::Database> database,
                                                   std::shared_ptr<ImageStorageService> images)
    : m_database(std::move(database)), m_images(std::move(images)) {}

// Both the row reads and the counts take their condition from here, so a change to a case changes
// what is sent and what is announced together. The text may hold any number of question marks, but
// each must stand for the project id, because callers count the marks and bind that one value to
// all of them. A question mark inside a literal would be counted too and upset the binding.
QString DatabaseExportRowQueries::selectionOf(ExportTable table) {
    switch (table.value()) {
    case ExportTable::users:
        // The owner, and every user the project's change records name: those records keep their user ids
        // on the joining device, whose database holds them to users it must have been sent.
        return QStringLiteral("id = (SELECT user_id FROM projects WHERE id = ?) OR id IN "
                              "(SELECT user_id FROM changelogs WHERE project_id = ?)");
    case ExportTable::projects:
        return QStringLiteral("id = ?");
    case ExportTable::nodes:
    case ExportTable::relations:
    case ExportTable::changelogs:
        return QStringLiteral("project_id = ?");
    case ExportTable::generalDatas:
    case ExportTable::maintenanceDatas:
    case ExportTable::remarks:
    case ExportTable::mediaDatas:
    case ExportTable::performanceParameters:
    case ExportTable::performanceValues: // by node, not through the parameter
    case ExportTable::events:
        return QStringLiteral("node_id IN (" ROW_QUERIES_NODE_IDS ")");
    // Images have no node or project column, so they are found through the link table. The IN test
    // yields an image once even when several media data of the project link to it, and leaves out
    // images that nothing in the project links to.
    case ExportTable::images:
        return QStringLiteral("id IN (SELECT image_id FROM media_data_images WHERE media_data_id IN "
                              "(" ROW_QUERIES_MEDIA_DATA_IDS "))");
    case ExportTable::mediaDataImages:
        return QStringLiteral("media_data_id IN (" ROW_QUERIES_MEDIA_DATA_IDS ")");
    case ExportTable::eventAttachments:
        return QStringLiteral("event_id IN (" ROW_QUERIES_EVENT_IDS ")");
    case ExportTable::changelogFieldDiffs:
        return QStringLiteral("changelog_id IN (" ROW_QUERIES_CHANGELOG_IDS ")");
    }
    // A value outside the cases selects nothing: 0 is false in SQL. The text has no question mark,
    // so the parameter list built from it is empty as well.
    return QStringLiteral("0");
}

// Sends each table to the method that pairs its typed source with its converter. A new table needs
// a case here and one in selectionOf; with only the first, its rows would be read under the
// condition 0 and come back empty.
Json DatabaseExportRowQueries::getTableRows(ExportTable table, const QString& projectId) {
    switch (table.value()) {
    case ExportTable::users:
        return _getUserRows(projectId);
    case ExportTable::projects:
        return _getProjectRows(projectId);
    case ExportTable::nodes:
        return _getNodeRows(projectId);
    case ExportTable::relations:
        return _getRelationRows(projectId);
    case ExportTable::generalDatas:
        return _getGeneralDataRows(projectId);
    case ExportTable::maintenanceDatas:
        return _getMaintenanceDataRows(projectId);
    case ExportTable::remarks:
        return _getRemarkRows(projectId);
    case ExportTable::mediaDatas:
        return _getMediaDataRows(projectId);
    case ExportTable::images:
        return _getImageRows(projectId);
    case ExportTable::mediaDataImages:
        return _getMediaDataImageRows(projectId);
    case ExportTable::performanceParameters:
        return _getPerformanceParameterRows(projectId);
    case ExportTable::performanceValues:
        return _getPerformanceValueRows(projectId);
    case ExportTable::events:
        return _getEventRows(projectId);
    case ExportTable::eventAttachments:
        return _getEventAttachmentRows(projectId);
    case ExportTable::changelogs:
        return _getChangelogRows(projectId);
    case ExportTable::changelogFieldDiffs:
        return _getChangelogFieldDiffRows(projectId);
    }
    // An empty list rather than null, the same shape a table without matching rows gives.
    return Json::array();
}

// The common path of all the row methods below. The source names the typed table to read, while
// the ExportTable value names the condition, so both must mean the same table: the condition
// refers to that table's own columns. Convert is called once per row, in id order, and an
// exception from it ends the whole read.
template <typename Row, typename Convert>
Json DatabaseExportRowQueries::selectAndConvert(const db::Table<Row>& source, ExportTable table,
                                                const QString& projectId, Convert convert) {
    const QString where = selectionOf(table);
    // Every nested selection repeats the one parameter.
    db::SqlParams params(static_cast<std::size_t>(where.count(QLatin1Char('?'))), db::SqlValue(projectId));
    const std::vector<Row> rows =
        m_database->select(source, db::Where::raw(where, std::move(params)), rowQueriesOrder());
    // Created as an array on purpose: a default Json is null, on which get_ref for an array
    // throws, and a table without rows must still give an empty list.
    Json maps = Json::array();
    // The JSON type has no reserve of its own, so the underlying vector is reached directly to
    // avoid regrowing it for large tables.
    maps.get_ref<Json::array_t&>().reserve(rows.size());
    for (const Row& row : rows) {
        maps.push_back(convert(row));
    }
    return maps;
}

// Like most methods below, this only joins a typed table, its ExportTable value and its converter;
// images and event attachments add file details of their own.
Json DatabaseExportRowQueries::_getUserRows(const QString& projectId) {
    return selectAndConvert(m_database->users(), ExportTable::users, projectId, &DatabaseRowConverters::userToMap);
}

Json DatabaseExportRowQueries::_getProjectRows(const QString& projectId) {
    return selectAndConvert(m_database->projects(), ExportTable::projects, projectId,
                            &DatabaseRowConverters::projectToMap);
}

Json DatabaseExportRowQueries::_getNodeRows(const QString& projectId) {
    return selectAndConvert(m_database->nodes(), ExportTable::nodes, projectId, &DatabaseRowConverters::nodeToMap);
}

Json DatabaseExportRowQueries::_getRelationRows(const QString& projectId) {
    return selectAndConvert(m_database->relations(), ExportTable::relations, projectId,
                            &DatabaseRowConverters::relationToMap);
}

Json DatabaseExportRowQueries::_getGeneralDataRows(const QString& projectId) {
    return selectAndConvert(m_database->generalDatas(), ExportTable::generalDatas, projectId,
                            &DatabaseRowConverters::generalDataToMap);
}

Json DatabaseExportRowQueries::_getMaintenanceDataRows(const QString& projectId) {
    return selectAndConvert(m_database->maintenanceDatas(), ExportTable::maintenanceDatas, projectId,
                            &DatabaseRowConverters::maintenanceDataToMap);
}

Json DatabaseExportRowQueries::_getRemarkRows(const QString& projectId) {
    return selectAndConvert(m_database->remarks(), ExportTable::remarks, projectId,
                            &DatabaseRowConverters::remarkToMap);
}

Json DatabaseExportRowQueries::_getMediaDataRows(const QString& projectId) {
    return selectAndConvert(m_database->mediaDatas(), ExportTable::mediaDatas, projectId,
                            &DatabaseRowConverters::mediaDataToMap);
}

// Builds the map by hand instead of through a row converter. The file's bytes are not read here:
// file_content stays null, while the extension and the missing flag are worked out from the stored
// local path.
Json DatabaseExportRowQueries::_getImageRows(const QString& projectId) {
    return selectAndConvert(m_database->images(), ExportTable::images, projectId, [this](const db::Image& row) {
        Json map = Json::object();
        map["id"] = row.id;
        map["local_path"] = row.localPath;
        // An image without a global path still gets the key, with null as its value, so the set of
        // keys is the same for each row.
        map["global_path"] = jsonOrNull(row.globalPath);
        map["created_at"] = DatabaseRowConverters::timeText(row.createdAt);
        map["updated_at"] = DatabaseRowConverters::timeText(row.updatedAt);
        map["file_content"] = nullptr;
        map["file_extension"] = jsonOrNull(DatabaseRowConverters::fileExtensionOf(row.localPath));
        map["file_missing"] = _fileMissing(row.localPath);
        return map;
    });
}

Json DatabaseExportRowQueries::_getMediaDataImageRows(const QString& projectId) {
    return selectAndConvert(m_database->mediaDataImages(), ExportTable::mediaDataImages, projectId,
                            &DatabaseRowConverters::mediaDataImageToMap);
}

Json DatabaseExportRowQueries::_getPerformanceParameterRows(const QString& projectId) {
    return selectAndConvert(m_database->performanceParameters(), ExportTable::performanceParameters, projectId,
                            &DatabaseRowConverters::performanceParameterToMap);
}

Json DatabaseExportRowQueries::_getPerformanceValueRows(const QString& projectId) {
    return selectAndConvert(m_database->performanceValues(), ExportTable::performanceValues, projectId,
                            &DatabaseRowConverters::performanceValueToMap);
}

Json DatabaseExportRowQueries::_getEventRows(const QString& projectId) {
    return selectAndConvert(m_database->events(), ExportTable::events, projectId, &DatabaseRowConverters::eventToMap);
}

// Starts from the converter's map and then sets the same three file keys as the image rows, so
// both kinds of file row describe their file in the same way.
Json DatabaseExportRowQueries::_getEventAttachmentRows(const QString& projectId) {
    return selectAndConvert(m_database->eventAttachments(), ExportTable::eventAttachments, projectId,
                            [this](const db::EventAttachment& row) {
                                Json map = DatabaseRowConverters::eventAttachmentToMap(row);
                                // The lines from here on must follow the conversion, since they
                                // write into the map it returns.
                                map["file_content"] = nullptr;
                                map["file_extension"] =
                                    jsonOrNull(DatabaseRowConverters::fileExtensionOf(row.filePath));
                                map["file_missing"] = _fileMissing(row.filePath);
                                return map;
                            });
}

Json DatabaseExportRowQueries::_getChangelogRows(const QString& projectId) {
    return selectAndConvert(m_database->changelogs(), ExportTable::changelogs, projectId,
                            &DatabaseRowConverters::changelogToMap);
}

Json DatabaseExportRowQueries::_getChangelogFieldDiffRows(const QString& projectId) {
    return selectAndConvert(m_database->changelogFieldDiffs(), ExportTable::changelogFieldDiffs, projectId,
                            &DatabaseRowConverters::changelogFieldDiffToMap);
}

// Decides from the stored path alone, without opening the file. isFile is false for a directory as
// well as for a path that does not exist, so both count as missing.
bool DatabaseExportRowQueries::_fileMissing(const QString& storedPath) const {
    try {
        // An empty answer is a path the storage folder refuses: there is no file of ours to send.
        const QString path = m_images->resolveStoredPath(storedPath);
        return path.isEmpty() || !QFileInfo(path).isFile();
    } catch (...) {
        // Swallowing the error confines it to this row's flag. Let through, it would leave the
        // converter and end the read of the whole table for one bad path.
        return true;
    }
}

// Runs the image query first and the attachment query second, both as plain id selections that
// convert no rows and look at no files.
ProjectFileIds DatabaseExportRowQueries::getProjectFileIds(const QString& projectId) {
    ProjectFileIds ids;
    // Reads the link table rather than the images table, so an image linked to two media data
    // comes back as two rows with the same id.
    for (const db::SqlRow& row :
         m_database->customSelect(QStringLiteral("SELECT image_id FROM media_data_images WHERE media_data_id IN "
                                                 "(" ROW_QUERIES_MEDIA_DATA_IDS ")"),
                                  {projectId})) {
        ids.imageIds.insert(row.value(QStringLiteral("image_id")).toText());
    }
    // Here the ids are those of the attachment rows themselves, since an attachment points
    // straight at its event and needs no link table.
    for (const db::SqlRow& row : m_database->customSelect(
             QStringLiteral("SELECT id FROM event_attachments WHERE event_id IN (" ROW_QUERIES_EVENT_IDS ")"),
             {projectId})) {
        ids.attachmentIds.insert(row.value(QStringLiteral("id")).toText());
    }
    return ids;
}

#undef ROW_QUERIES_NODE_IDS
#undef ROW_QUERIES_MEDIA_DATA_IDS
#undef ROW_QUERIES_EVENT_IDS
#undef ROW_QUERIES_CHANGELOG_IDS

} // namespace tovrin
