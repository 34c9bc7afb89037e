#pragma once

#include "core/data/models/node_model.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/template/data/changelog/template_changelog_recorder.h"
#include "features/template/data/operations/template_query_operations.h"

#include <memory>

namespace tovrin {

// Creates and changes templates and their main nodes, each row change with its change records in the
// same transaction. Synchronous; errors are thrown after the transaction rolled back.
class TemplateWriteOperations {
public:
    TemplateWriteOperations(std::shared_ptr<db::Database> database, std::shared_ptr<TemplateQueryOperations> queries,
                            std::shared_ptr<TemplateChangelogRecorder> recorder);

    // The model of the stored row.
    TemplateModel createTemplate(const TemplateModel& model);
    void createNode(const NodeModel& nodeModel);
    // The template row and its main node in one transaction: a failure stores neither.
    TemplateModel createTemplateWithMainNode(const TemplateModel& model, const NodeModel& mainNode);
    // Fails when the template has no row.
    void updateTemplate(const TemplateModel& model);
    // Nothing changes when the project has no main node or it already has the name.
    void updateMainNodeName(const QString& newName, const QString& projectId, const DateTime& updatedAt);
    // Both renames in one transaction, so the template and its main node never end up apart.
    void renameTemplateWithMainNode(const TemplateModel& model, const DateTime& updatedAt);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TemplateQueryOperations> m_queries;
    std::shared_ptr<TemplateChangelogRecorder> m_recorder;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
