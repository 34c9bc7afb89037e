/*
 * Implements the template data source as a thin layer that forwards each call to one of three
 * operation objects: reads to the queries, creation and renaming to the writes, cascading deletes
 * and duplication to the delete operations. It holds no state beyond those three pointers, adds no
 * transaction and catches nothing, so atomicity and errors are those of the object called.
 */
#pragma once

#include "features/template/data/datasources/template_datasource.h"
#include "features/template/data/operations/template_delete_operations.h"
#include "features/template/data/operations/template_query_operations.h"
#include "features/template/data/operations/template_write_operations.h"

#include <memory>

namespace tovrin {

// Passes each operation to the operation class that holds it.
class TemplateDatasourceImpl final : public TemplateDatasource {
public:
    // All three pointers must be non-null, since the methods use them without a check.
    TemplateDatasourceImpl(std::shared_ptr<TemplateDeleteOperations> deleteOps,
                           std::shared_ptr<TemplateQueryOperations> queryOps,
                           std::shared_ptr<TemplateWriteOperations> writeOps)
        : m_deleteOps(std::move(deleteOps)), m_queryOps(std::move(queryOps)), m_writeOps(std::move(writeOps)) {}

    QList<TemplateModel> getTemplatesForUser(const QString& userId) override {
        return m_queryOps->getTemplatesForUser(userId);
    }
    TemplateModel createTemplate(const TemplateModel& model) override { return m_writeOps->createTemplate(model); }
    void createNode(const NodeModel& nodeModel) override { m_writeOps->createNode(nodeModel); }
    // The returned model is the one the write operations give back, so callers should go on with
    // that and not with the argument.
    TemplateModel createTemplateWithMainNode(const TemplateModel& model, const NodeModel& mainNode) override {
        return m_writeOps->createTemplateWithMainNode(model, mainNode);
    }
    void updateTemplate(const TemplateModel& model) override { m_writeOps->updateTemplate(model); }
    void updateMainNodeName(const QString& newName, const QString& projectId, const DateTime& updatedAt) override {
        m_writeOps->updateMainNodeName(newName, projectId, updatedAt);
    }
    // Forwarded as one call instead of updateTemplate followed by updateMainNodeName, which would
    // lose the single transaction the interface promises.
    void renameTemplateWithMainNode(const TemplateModel& model, const DateTime& updatedAt) override {
        m_writeOps->renameTemplateWithMainNode(model, updatedAt);
    }
    void deleteTemplateCascade(const QString& templateId) override { m_deleteOps->deleteTemplateCascade(templateId); }
    // Duplication lives with the delete operations, not the writes, so look there when changing
    // what a copy includes.
    QString duplicateTemplateWithDependencies(const TemplateModel& model) override {
        return m_deleteOps->duplicateTemplateWithDependencies(model);
    }

private:
    // Shared ownership: the operation objects stay alive as long as this data source, even after
    // the factory that made them is gone.
    std::shared_ptr<TemplateDeleteOperations> m_deleteOps;
    std::shared_ptr<TemplateQueryOperations> m_queryOps;
    std::shared_ptr<TemplateWriteOperations> m_writeOps;
};

// The data source over the three operation classes.
inline std::shared_ptr<TemplateDatasource> createTemplateDatasource(std::shared_ptr<TemplateDeleteOperations> deleteOps,
                                                                    std::shared_ptr<TemplateQueryOperations> queryOps,
                                                                    std::shared_ptr<TemplateWriteOperations> writeOps) {
    // Callers receive the interface type, so they do not depend on the forwarding class.
    return std::make_shared<TemplateDatasourceImpl>(std::move(deleteOps), std::move(queryOps), std::move(writeOps));
}

} // namespace tovrin
