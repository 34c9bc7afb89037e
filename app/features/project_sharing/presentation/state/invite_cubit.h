#pragma once

#include "core/presentation/state/cubit.h"

#include <QString>

namespace tovrin {

// The invite holder's only state.
struct InviteInitial {
    bool operator==(const InviteInitial&) const = default;
};

// The states of InviteCubit.
class InviteState {
public:
    InviteState() = default;
    InviteState(InviteInitial) {} // NOLINT(google-explicit-constructor): a state is built from its kind

    QString typeName() const { return QStringLiteral("InviteInitial"); }
    QString toString() const { return typeName(); }

    bool operator==(const InviteState&) const = default;
};

// Registered beside the join holder for screens that hand out invite codes; it holds no data and has no
// operation but closing.
class InviteCubit final : public Cubit<InviteState> {
public:
    static constexpr const char* kLogTag = "InviteCubit";

    InviteCubit() : Cubit<InviteState>(InviteInitial{}) {}
};

} // namespace tovrin
