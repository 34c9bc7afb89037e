#pragma once

#include "core/data/models/node_model.h"
#include "features/template/data/models/template_model.h"

#include <QList>

namespace tovrin {

// Synchronous access to templates in the database; errors are thrown.
class TemplateDatasource {
public:
    virtual ~TemplateDatasource() = default;

    virtual QList<TemplateModel> getTemplatesForUser(const QString& userId) = 0;
    virtual TemplateModel createTemplate(const TemplateModel& model) = 0;
    virtual void createNode(const NodeModel& nodeModel) = 0;
    // Both rows with their change records in one transaction.
    virtual TemplateModel createTemplateWithMainNode(const TemplateModel& model, const NodeModel& mainNode) = 0;
    virtual void updateTemplate(const TemplateModel& model) = 0;
    virtual void updateMainNodeName(const QString& newName, const QString& projectId, const DateTime& updatedAt) = 0;
    // Template and main node in one transaction.
    virtual void renameTemplateWithMainNode(const TemplateModel& model, const DateTime& updatedAt) = 0;
    virtual void deleteTemplateCascade(const QString& templateId) = 0;
    virtual QString duplicateTemplateWithDependencies(const TemplateModel& model) = 0;
};

} // namespace tovrin
