/*
 * Produces the field maps for change records; rows are first turned into models, so both forms go
 * through one mapping.
 */
#include "features/template/data/mappers/template_mapper.h"

#include "core/shared/changelog/node_field_map.h"
#include "core/shared/changelog/project_field_map.h"

namespace tovrin {

FieldMap TemplateMapper::templateToMap(const TemplateModel& model) const {
    // The owner's id comes before the name here, the reverse of TemplateModel's constructor; both
    // are QString, so the compiler would not notice a swap.
    return projectFieldMap(model.id(), model.userId(), model.name(), model.description(), model.createdAt(),
                           model.updatedAt());
}

FieldMap TemplateMapper::templateToMap(const db::Project& row) const {
    return templateToMap(TemplateModel::fromRow(row));
}

FieldMap TemplateMapper::nodeModelToMap(const NodeModel& model) const {
    return nodeFieldMap(model);
}

FieldMap TemplateMapper::rowNodeToMap(const db::Node& row) const {
    // Going through the model gives the old row the same keys as the new node.
    return nodeModelToMap(NodeModel::fromRow(row));
}

} // namespace tovrin
