#pragma once

#include "core/presentation/state/variant_state.h"

#include <QString>
#include <QtGlobal>

namespace tovrin {

struct CreateNodeInitial {
    bool operator==(const CreateNodeInitial&) const = default;
};
struct CreateNodeLoading {
    bool operator==(const CreateNodeLoading&) const = default;
};
// `outcome` numbers the outcomes of one holder (1, 2, …), so that two successes or two equal failures
// in a row are still two states: the holder drops a state equal to the current one, and a listener
// must hear every finished mutation (a reload, a toast).
struct CreateNodeSuccess {
    quint64 outcome = 0;
    bool operator==(const CreateNodeSuccess&) const = default;
};
struct CreateNodeError {
    QString message;
    quint64 outcome = 0;
    bool operator==(const CreateNodeError&) const = default;
};

// The state of the node mutations of one project screen.
class CreateNodeState : public VariantState<CreateNodeInitial, CreateNodeLoading, CreateNodeSuccess, CreateNodeError> {
public:
    using VariantState::VariantState;

    // "CreateNodeInitial()", "CreateNodeLoading()", "CreateNodeSuccess()", "CreateNodeError(message: …)".
    QString toString() const;
};

} // namespace tovrin
