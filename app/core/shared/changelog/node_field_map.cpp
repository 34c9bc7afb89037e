/*
 * Lists a node's record fields with the times already turned into text, so toRecordText later
 * passes them on unchanged and comparing them compares characters.
 */
#include "core/shared/changelog/node_field_map.h"

namespace tovrin {

FieldMap nodeFieldMap(const NodeModel& model) {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("name"), model.name()},
        {QStringLiteral("userId"), model.userId()},
        {QStringLiteral("projectId"), model.projectId()},
        {QStringLiteral("type"), model.type()},
        {QStringLiteral("description"), model.description()},
        {QStringLiteral("createdAt"), changelogTimeText(model.createdAt())},
        {QStringLiteral("updatedAt"), changelogTimeText(model.updatedAt())},
    };
}

} // namespace tovrin
