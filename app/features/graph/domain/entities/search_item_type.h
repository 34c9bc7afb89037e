#pragma once

#include <QString>

#include <array>

namespace tovrin {

// The kinds of project search hit, in the order the search runs them and interleaves their hits.
enum class SearchItemType {
    node,
    event,
    generalData,
    maintenanceData,
    remark,
    mediaData,
    performanceData,
    performanceValue
};

// In declaration order.
inline constexpr std::array<SearchItemType, 8> kAllSearchItemTypes = {SearchItemType::node,
                                                                      SearchItemType::event,
                                                                      SearchItemType::generalData,
                                                                      SearchItemType::maintenanceData,
                                                                      SearchItemType::remark,
                                                                      SearchItemType::mediaData,
                                                                      SearchItemType::performanceData,
                                                                      SearchItemType::performanceValue};

// "node", "event", "generalData", …: the value's name.
QString searchItemTypeName(SearchItemType type);
// "SearchItemType.node", …
QString searchItemTypeToString(SearchItemType type);
// The translation key of the kind's name ("node", "events", "generalData", "maintenanceData", "remarks",
// "mediaData", "performance" for both performance kinds).
QString searchItemTypeKey(SearchItemType type);
// The kind's icon ("assets/icons/calendar.svg", …); empty for nodes, which show their type's colour.
QString searchItemTypeIconPath(SearchItemType type);

} // namespace tovrin
