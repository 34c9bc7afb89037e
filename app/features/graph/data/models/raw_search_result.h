#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/graph/domain/entities/search_item_type.h"

#include <QString>

#include <optional>
#include <variant>

namespace tovrin {

// The database row a search hit was found in, of the table of the hit's kind.
using SearchRow = std::variant<db::Node, db::Event, db::GeneralData, db::MaintenanceData, db::Remark, db::MediaData,
                               db::PerformanceParameter, db::PerformanceValue>;

// One match as the query operations find it: its kind, the row that matched and the text that matched.
struct RawSearchResult {
    SearchItemType type = SearchItemType::node;
    SearchRow row;
    QString matchedText;

    bool operator==(const RawSearchResult&) const = default;

    // The node the hit belongs to: the node row's own id, else the detail's node_id.
    QString nodeId() const;
    // What a hit points at inside the node: the detail row's id, a performance value's parameter id, none
    // for a node.
    std::optional<QString> entityId() const;
};

} // namespace tovrin
