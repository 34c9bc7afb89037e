/*
 * Maps the kinds of search hit to a name, a translation key and an icon through one constant
 * table. The public functions find the row with searchKindInfo and convert one of its columns to a
 * QString, so a new kind needs a row here and no change to them.
 */
#include "features/graph/domain/entities/search_item_type.h"

namespace tovrin {

namespace {

struct SearchKindInfo {
    SearchItemType type;
    const char* name;
    // Differs from the name for some kinds: event has the key "events".
    const char* key;
    const char* icon;
};

// One line per kind: its name, the translation key of its label and its icon.
constexpr SearchKindInfo kSearchKinds[] = {
    {SearchItemType::node, "node", "node", ""},
    {SearchItemType::event, "event", "events", "assets/icons/calendar.svg"},
    {SearchItemType::generalData, "generalData", "generalData", "assets/icons/layout-alt.svg"},
    {SearchItemType::maintenanceData, "maintenanceData", "maintenanceData", "assets/icons/tool.svg"},
    {SearchItemType::remark, "remark", "remarks", "assets/icons/edit-01.svg"},
    {SearchItemType::mediaData, "mediaData", "mediaData", "assets/icons/image.svg"},
    {SearchItemType::performanceData, "performanceData", "performance", "assets/icons/dataflow-01.svg"},
    {SearchItemType::performanceValue, "performanceValue", "performance", "assets/icons/dataflow-01.svg"},
};

const SearchKindInfo& searchKindInfo(SearchItemType type) {
    for (const SearchKindInfo& info : kSearchKinds) {
        if (info.type == type) {
            return info;
        }
    }
    // A value without a row reads as the first one, so node has to stay at the top of the table.
    return kSearchKinds[0];
}

} // namespace

QString searchItemTypeName(SearchItemType type) {
    return QString::fromLatin1(searchKindInfo(type).name);
}

// Adds the prefix to the plain name, so remark gives "SearchItemType.remark".
QString searchItemTypeToString(SearchItemType type) {
    return QStringLiteral("SearchItemType.") + searchItemTypeName(type);
}

QString searchItemTypeKey(SearchItemType type) {
    return QString::fromLatin1(searchKindInfo(type).key);
}

QString searchItemTypeIconPath(SearchItemType type) {
    return QString::fromLatin1(searchKindInfo(type).icon);
}

} // namespace tovrin
