/*
 * Defines the alternatives of a remarks state, from not yet loaded through loading to a list or an
 * error message, and the class that carries one of them at a time.
 */
#pragma once

#include "features/node_info/domain/entities/remark.h"
#include "features/node_info/presentation/state/expandable_entity_state.h"

#include <QList>
#include <QString>

namespace tovrin {

struct RemarksInitial {
    // Without fields, two values of this type are equal.
    bool operator==(const RemarksInitial&) const = default;
};
struct RemarksLoading {
    bool operator==(const RemarksLoading&) const = default;
};
struct RemarksLoaded {
    QList<Remark> dataList;
    bool operator==(const RemarksLoaded&) const = default;
};
struct RemarksError {
    QString message;
    bool operator==(const RemarksError&) const = default;
};

// The state of one node's remarks.
class RemarksState : public ExpandableEntityState<Remark, RemarksInitial, RemarksLoading, RemarksLoaded, RemarksError> {
public:
    using ExpandableEntityState::ExpandableEntityState;

    QString toString() const;
};

} // namespace tovrin
