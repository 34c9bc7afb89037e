/*
 * Defines the four stages of a node's maintenance data as separate structs and joins them into one
 * state type. Each struct holds only what its stage has, so rows exist only once loaded and a
 * message only after an error.
 */
#pragma once

#include "features/node_info/domain/entities/maintenance_data.h"
#include "features/node_info/presentation/state/expandable_entity_state.h"

#include <QList>
#include <QString>

namespace tovrin {

struct MaintenanceDataInitial {
    bool operator==(const MaintenanceDataInitial&) const = default;
};
struct MaintenanceDataLoading {
    bool operator==(const MaintenanceDataLoading&) const = default;
};
// An empty list is still a loaded state: it means the node has no maintenance data, which differs
// from not having loaded yet.
struct MaintenanceDataLoaded {
    QList<MaintenanceData> dataList;
    bool operator==(const MaintenanceDataLoaded&) const = default;
};
struct MaintenanceDataError {
    QString message;
    bool operator==(const MaintenanceDataError&) const = default;
};

// The state of one node's maintenance data.
class MaintenanceDataState
    : public ExpandableEntityState<MaintenanceData, MaintenanceDataInitial, MaintenanceDataLoading,
                                   MaintenanceDataLoaded, MaintenanceDataError> {
public:
    using ExpandableEntityState::ExpandableEntityState;

    QString toString() const;
};

} // namespace tovrin
