#pragma once

#include "core/util/date_time.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/presentation/state/expandable_entity_state.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

struct GeneralDataInitial {
    bool operator==(const GeneralDataInitial&) const = default;
};
struct GeneralDataLoading {
    bool operator==(const GeneralDataLoading&) const = default;
};
// The node's nameplate rows, with the creator and creation time of its earliest row (none without rows
// or when the creator has no name).
struct GeneralDataLoaded {
    QList<GeneralData> dataList;
    std::optional<QString> creatorName;
    std::optional<DateTime> createdAt;
    bool operator==(const GeneralDataLoaded&) const = default;
};
struct GeneralDataError {
    QString message;
    bool operator==(const GeneralDataError&) const = default;
};

// The state of one node's nameplate parameters.
class GeneralDataState : public ExpandableEntityState<GeneralData, GeneralDataInitial, GeneralDataLoading,
                                                      GeneralDataLoaded, GeneralDataError> {
public:
    using ExpandableEntityState::ExpandableEntityState;

    QString toString() const;
};

} // namespace tovrin
