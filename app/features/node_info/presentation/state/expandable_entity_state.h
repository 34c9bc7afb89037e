#pragma once

#include "core/presentation/state/variant_state.h"

#include <QList>

#include <variant>

namespace tovrin {

// The common base of the states of one per-node details holder: one of its alternatives, equal when the
// same alternative holds equal values. Only a loaded alternative carries rows (a member `dataList`);
// every other state reads as an empty list.
template <typename Entity, typename... Alternatives>
class ExpandableEntityState : public VariantState<Alternatives...> {
public:
    using VariantState<Alternatives...>::VariantState;

    QList<Entity> dataList() const {
        return std::visit(
            [](const auto& alternative) -> QList<Entity> {
                if constexpr (requires { alternative.dataList; }) {
                    return alternative.dataList;
                } else {
                    return {};
                }
            },
            this->value());
    }
};

} // namespace tovrin
