#pragma once

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/duplication/duplication_context.h"

#include <vector>

namespace tovrin::db {

// The row copiers shared by every copy operation. Each takes source rows already read and inserts one
// copy per row whose references have entries in the context, in list order, stamped with one clock
// reading per row. No file on disk is copied: copied image and attachment rows name the same files.
// The rows of a set of nodes that every subtree copy takes: read in full before anything is inserted,
// so no copy is copied again.
struct SubtreeRows {
    std::vector<Node> nodes;
    std::vector<Relation> relations; // those starting at one of the nodes
    std::vector<GeneralData> generalDatas;
    std::vector<MaintenanceData> maintenanceDatas;
    std::vector<Remark> remarks;
};

class EntityDuplicator {
public:
    explicit EntityDuplicator(Database& db) : m_db(db) {}

    // Reads the rows of the nodes `ids` and enters the ids of the nodes that exist in the context's map
    // (before anything is inserted; ids without a row get no entry).
    SubtreeRows readSubtree(DuplicationContext& context, const QStringList& ids);

    // Node copies take their id from the map (entered when missing).
    void duplicateNodes(DuplicationContext& context, const std::vector<Node>& nodes);
    // Only relations whose two ends have entries are copied.
    void duplicateRelations(DuplicationContext& context, const std::vector<Relation>& relations);
    void duplicateGeneralDatas(DuplicationContext& context, const std::vector<GeneralData>& rows);
    void duplicateMaintenanceDatas(DuplicationContext& context, const std::vector<MaintenanceData>& rows);
    void duplicateRemarks(DuplicationContext& context, const std::vector<Remark>& rows);
    // Parameter copies take their id from the map (entered when missing).
    void duplicatePerformanceParameters(DuplicationContext& context, const std::vector<PerformanceParameter>& rows);
    void duplicatePerformanceValues(DuplicationContext& context, const std::vector<PerformanceValue>& rows);
    // Event copies take their id from the map (entered when missing).
    void duplicateEvents(DuplicationContext& context, const std::vector<Event>& rows);
    void duplicateEventAttachments(DuplicationContext& context, const std::vector<EventAttachment>& rows);
    // Each media copy gets copies of its image rows and join rows.
    void duplicateMediaDatasWithImages(DuplicationContext& context, const std::vector<MediaData>& rows);

    // Inserts a new project named newName for the acting user; returns its id.
    QString duplicateProject(DuplicationContext& context, const QString& newName, const Project& source);
    // Hangs the copy of the root under the source root's parent; false when there is no parent or no copy.
    // Of several parents, the one under which the tree numbers the root (the last by first relation).
    bool createParentRelation(DuplicationContext& context, const QString& sourceRootId, const QString& projectId);

private:
    Database& m_db;
};

} // namespace tovrin::db
