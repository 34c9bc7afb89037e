/*
 * Works out from the row held in the variant, not from the type field, which node a hit belongs to
 * and which entry inside it is meant.
 */
#include "features/graph/data/models/raw_search_result.h"

#include "core/util/overloaded.h"

namespace tovrin {

QString RawSearchResult::nodeId() const {
    return std::visit(Overloaded{
                          [](const db::Node& node) { return node.id; },
                          [](const auto& detail) { return detail.nodeId; },
                      },
                      row);
}

std::optional<QString> RawSearchResult::entityId() const {
    // The exact overloads win over the generic one, so a performance value yields its parameterId
    // although it has an id of its own.
    return std::visit(Overloaded{
                          [](const db::Node&) { return std::optional<QString>(); },
                          [](const db::PerformanceValue& value) { return std::optional<QString>(value.parameterId); },
                          [](const auto& detail) { return std::optional<QString>(detail.id); },
                      },
                      row);
}

} // namespace tovrin
