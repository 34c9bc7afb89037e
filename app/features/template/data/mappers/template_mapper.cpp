#include "features/template/data/mappers/template_mapper.h"

namespace tovrin {

FieldMap TemplateMapper::templateToMap(const TemplateModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("userId"), model.userId()},
        {QStringLiteral("name"), model.name()},
        {QStringLiteral("description"), model.description()},
        {QStringLiteral("createdAt"), model.createdAt().toUtc().toIso8601String()},
        {QStringLiteral("updatedAt"), model.updatedAt().toUtc().toIso8601String()},
    };
}

FieldMap TemplateMapper::templateToMap(const db::Project& row) const {
    return templateToMap(TemplateModel::fromRow(row));
}

FieldMap TemplateMapper::nodeModelToMap(const NodeModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("name"), model.name()},
        {QStringLiteral("userId"), model.userId()},
        {QStringLiteral("projectId"), model.projectId()},
        {QStringLiteral("type"), model.type()},
        {QStringLiteral("description"), model.description()},
        {QStringLiteral("createdAt"), model.createdAt().toUtc().toIso8601String()},
        {QStringLiteral("updatedAt"), model.updatedAt().toUtc().toIso8601String()},
    };
}

FieldMap TemplateMapper::rowNodeToMap(const db::Node& row) const {
    return nodeModelToMap(NodeModel::fromRow(row));
}

} // namespace tovrin
