#pragma once

#include "features/node_info/domain/entities/media_data.h"
#include "features/node_info/presentation/state/expandable_entity_state.h"

#include <QList>
#include <QString>

namespace tovrin {

struct MediaDataInitial {
    bool operator==(const MediaDataInitial&) const = default;
};
struct MediaDataLoading {
    bool operator==(const MediaDataLoading&) const = default;
};
struct MediaDataLoaded {
    QList<MediaData> dataList;
    bool operator==(const MediaDataLoaded&) const = default;
};
struct MediaDataError {
    QString message;
    bool operator==(const MediaDataError&) const = default;
};

// The state of one node's photos, one media item per add, in the order the storage gives them.
class MediaDataState
    : public ExpandableEntityState<MediaData, MediaDataInitial, MediaDataLoading, MediaDataLoaded, MediaDataError> {
public:
    using ExpandableEntityState::ExpandableEntityState;

    QString toString() const;
};

} // namespace tovrin
