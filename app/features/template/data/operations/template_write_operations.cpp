/*
 * Writes templates and their nodes and hands each change to the recorder from within the same
 * transaction, so a row and its change record are kept or lost together. The combined operations
 * open an outer transaction and call the single ones, whose own transactions then run nested
 * inside it. Updates read the current row first, because the recorder needs the old values beside
 * the new ones.
 */
#include "features/template/data/operations/template_write_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

TemplateWriteOperations::TemplateWriteOperations(std::shared_ptr<db::Database> database,
                                                 std::shared_ptr<TemplateQueryOperations> queries,
                                                 std::shared_ptr<TemplateChangelogRecorder> recorder)
    : m_database(std::move(database)), m_queries(std::move(queries)), m_recorder(std::move(recorder)),
      m_log(AppLogger::tag(QStringLiteral("TemplateWriteOps"))) {}

TemplateModel TemplateWriteOperations::createTemplate(const TemplateModel& model) {
    m_log->d(QStringLiteral("createTemplate: ") + model.id());
    return m_database->transaction([&] {
        m_database->insert(model.toInsertCompanion());
        // Reads the row back after the insert, so the caller gets what the database holds, while
        // the recorder gets the model as passed in.
        const db::Project stored = m_queries->getTemplateById(model.id());
        m_recorder->recordTemplateInsert(model);
        AppLogger::db()->i(QStringLiteral("Template created"),
                           Json{{"templateId", model.id()}, {"templateName", model.name()}});
        m_log->i(QStringLiteral("Template created: ") + model.id());
        return TemplateModel::fromRow(stored);
    });
}

void TemplateWriteOperations::createNode(const NodeModel& nodeModel) {
    m_log->d(QStringLiteral("createNode: ") + nodeModel.id());
    m_database->transaction([&] {
        m_database->insert(nodeModel.toInsertCompanion());
        m_recorder->recordNodeInsert(nodeModel);
    });
    // Reached only when the insert and the recording succeeded; an exception from either skips
    // this line.
    AppLogger::db()->i(
        QStringLiteral("Node created"),
        Json{{"nodeId", nodeModel.id()}, {"nodeName", nodeModel.name()}, {"projectId", nodeModel.projectId()}});
}

TemplateModel TemplateWriteOperations::createTemplateWithMainNode(const TemplateModel& model,
                                                                  const NodeModel& mainNode) {
    // The pair is stored as given, without comparing ids. mainNode must already carry model.id()
    // as its project id and the type "main", or getMainNodeByProjectId will not find it later.
    return m_database->transaction([&] {
        TemplateModel stored = createTemplate(model);
        createNode(mainNode);
        return stored;
    });
}

void TemplateWriteOperations::updateTemplate(const TemplateModel& model) {
    m_log->d(QStringLiteral("updateTemplate: ") + model.id());
    m_database->transaction([&] {
        // Has to come before the update: afterwards the row would already hold the new values, and
        // the recorder would have nothing to compare them with.
        const db::Project currentRow = m_queries->getTemplateById(model.id());
        m_database->update(model.toUpdateCompanion(), db::Where::eq("id", model.id()));
        m_recorder->recordTemplateUpdate(model, currentRow);
        m_log->i(QStringLiteral("Template updated: ") + model.id());
    });
}

void TemplateWriteOperations::updateMainNodeName(const QString& newName, const QString& projectId,
                                                 const DateTime& updatedAt) {
    m_log->d(QStringLiteral("updateMainNodeName: ") + projectId);
    m_database->transaction([&] {
        const std::optional<db::Node> mainNode = m_queries->getMainNodeByProjectId(projectId);
        // Stopping here on an equal name also avoids a new updatedAt and a change record for a
        // rename that changes nothing.
        if (!mainNode || mainNode->name == newName) {
            return;
        }
        // Takes over the stored values except for the name and updatedAt, so the update does not
        // alter the node's owner, project, type, description or creation time.
        const NodeModel renamed(mainNode->id, newName, mainNode->userId, mainNode->projectId, mainNode->type,
                                mainNode->description, mainNode->createdAt, updatedAt);
        m_database->update(renamed.toUpdateCompanion(), db::Where::eq("id", mainNode->id));
        m_recorder->recordNodeUpdate(renamed, *mainNode);
    });
    AppLogger::db()->i(QStringLiteral("Main node name updated"), Json{{"projectId", projectId}, {"nodeName", newName}});
}

// The template goes first, so an unknown id throws before the node is touched. updatedAt reaches
// only the node; the template row is written from model.
void TemplateWriteOperations::renameTemplateWithMainNode(const TemplateModel& model, const DateTime& updatedAt) {
    m_database->transaction([&] {
        updateTemplate(model);
        updateMainNodeName(model.name(), model.id(), updatedAt);
    });
}

} // namespace tovrin
