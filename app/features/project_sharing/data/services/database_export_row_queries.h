#pragma once

#include "core/infrastructure/database/table.h"
#include "core/util/json_fwd.h"
#include "features/project_sharing/domain/entities/export_table.h"
#include "features/project_sharing/domain/services/database_export_service.h"

#include <QString>

#include <memory>

namespace tovrin {

class ImageStorageService;

// Reads the rows of one project's snapshot out of the database, one table at a time. Which rows belong
// to the project is said once per table (`selectionOf`); the counts of the export statistics use the
// same conditions, so they always match what the export sends. Calls throw DatabaseException.
class DatabaseExportRowQueries {
public:
    DatabaseExportRowQueries(std::shared_ptr<db::Database> database, std::shared_ptr<ImageStorageService> images);

    // The row maps of the table's rows of the project, complete and unchunked, as a JSON list. Rows come
    // in the order of their ids, so two reads of unchanged data give the same list whatever plan the
    // database picks.
    Json getTableRows(ExportTable table, const QString& projectId);

    // The images linked through media_data_images to the media data of the project's nodes, and the
    // attachments of the events of the project's nodes.
    ProjectFileIds getProjectFileIds(const QString& projectId);

    // The condition, over the table's own columns, that picks the project's rows. It takes the project
    // id as its only parameter; nested selections stand in for id lists, so a large project never runs
    // into SQLite's limit on parameters.
    static QString selectionOf(ExportTable table);

private:
    Json _getUserRows(const QString& projectId);
    Json _getProjectRows(const QString& projectId);
    Json _getNodeRows(const QString& projectId);
    Json _getRelationRows(const QString& projectId);
    Json _getGeneralDataRows(const QString& projectId);
    Json _getMaintenanceDataRows(const QString& projectId);
    Json _getRemarkRows(const QString& projectId);
    Json _getMediaDataRows(const QString& projectId);
    Json _getImageRows(const QString& projectId);
    Json _getMediaDataImageRows(const QString& projectId);
    Json _getPerformanceParameterRows(const QString& projectId);
    Json _getPerformanceValueRows(const QString& projectId);
    Json _getEventRows(const QString& projectId);
    Json _getEventAttachmentRows(const QString& projectId);
    Json _getChangelogRows(const QString& projectId);
    Json _getChangelogFieldDiffRows(const QString& projectId);

    // Whether the file of a stored path is absent here; a path that cannot be placed in the storage
    // folder, or a check that fails, counts as absent.
    bool _fileMissing(const QString& storedPath) const;

    template <typename Row, typename Convert>
    Json selectAndConvert(const db::Table<Row>& source, ExportTable table, const QString& projectId, Convert convert);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<ImageStorageService> m_images;
};

} // namespace tovrin
