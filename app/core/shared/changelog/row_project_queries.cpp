/*
 * Builds the lookup table from object type to the SQL that finds a row's project. Types that carry
 * a project id are read directly, and detail types are joined through the event, media, link or
 * node rows above them. The table is filled on the first call and then shared by reference.
 */
#include "core/shared/changelog/row_project_queries.h"

namespace tovrin {

const QHash<QString, QString>& rowProjectQueries() {
    static const QHash<QString, QString> queries = [] {
        // %1 takes the table name, which differs from the object type used as key: general_data
        // reads general_datas. The left join keeps the row when its node is gone, so project comes
        // back NULL instead of there being no row at all.
        const QString viaNode = QStringLiteral("SELECT n.project_id AS project FROM %1 r LEFT JOIN nodes n ON n.id = "
                                               "r.node_id WHERE r.id = ?");
        QHash<QString, QString> q;
        q.insert(QStringLiteral("projects"), QStringLiteral("SELECT id AS project FROM projects WHERE id = ?"));
        q.insert(QStringLiteral("nodes"), QStringLiteral("SELECT project_id AS project FROM nodes WHERE id = ?"));
        q.insert(QStringLiteral("relations"),
                 QStringLiteral("SELECT project_id AS project FROM relations WHERE id = ?"));
        q.insert(QStringLiteral("general_data"), viaNode.arg(QStringLiteral("general_datas")));
        q.insert(QStringLiteral("maintenance_data"), viaNode.arg(QStringLiteral("maintenance_datas")));
        q.insert(QStringLiteral("remark"), viaNode.arg(QStringLiteral("remarks")));
        q.insert(QStringLiteral("media_data"), viaNode.arg(QStringLiteral("media_datas")));
        q.insert(QStringLiteral("performance_parameter"), viaNode.arg(QStringLiteral("performance_parameters")));
        q.insert(QStringLiteral("performance_value"), viaNode.arg(QStringLiteral("performance_values")));
        q.insert(QStringLiteral("event"), viaNode.arg(QStringLiteral("events")));
        q.insert(QStringLiteral("event_attachment"),
                 QStringLiteral("SELECT n.project_id AS project FROM event_attachments r LEFT JOIN events e ON e.id = "
                                "r.event_id LEFT JOIN nodes n ON n.id = e.node_id WHERE r.id = ?"));
        q.insert(QStringLiteral("media_data_image"),
                 QStringLiteral("SELECT n.project_id AS project FROM media_data_images r LEFT JOIN media_datas m ON "
                                "m.id = r.media_data_id LEFT JOIN nodes n ON n.id = m.node_id WHERE r.id = ?"));
        // The query starts from images so that an image without links still gives one row, with
        // link and project NULL. An image linked twice gives two rows, which may name different
        // projects.
        q.insert(QStringLiteral("image"),
                 QStringLiteral("SELECT l.id AS link, n.project_id AS project FROM images i LEFT JOIN "
                                "media_data_images l ON l.image_id = i.id LEFT JOIN media_datas m ON m.id = "
                                "l.media_data_id LEFT JOIN nodes n ON n.id = m.node_id WHERE i.id = ?"));
        return q;
    }();
    return queries;
}

} // namespace tovrin
