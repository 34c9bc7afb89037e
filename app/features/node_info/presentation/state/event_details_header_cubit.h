#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/presentation/state/event_details_header_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

// The creator line of the event details screen, resolved once from the event's user id.
class EventDetailsHeaderCubit final : public Cubit<EventDetailsHeaderState> {
    Q_OBJECT
public:
    // Gives the display name of a user id, or none (the creator-name resolver's call).
    using CreatorNameFunction = std::function<QCoro::Task<std::optional<QString>>(const QString& userId)>;

    explicit EventDetailsHeaderCubit(CreatorNameFunction creatorName, QObject* parent = nullptr);

    // Looks the creator's name up and shows it; a lookup that fails is logged and shows as no name.
    QCoro::Task<void> load(QString userId);

private:
    CreatorNameFunction m_creatorName;
};

} // namespace tovrin
