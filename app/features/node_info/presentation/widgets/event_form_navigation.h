#pragma once

#include "core/presentation/routing/navigation_extensions.h"
#include "features/node_info/domain/entities/event.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class EventsCubit;
class ImagePickerCubit;

// The node-details screens' typed push of the event form: its route data carries the feature's own state
// holders, which the core's navigation cannot name.
class EventFormNavigation {
public:
    // Pushes "/node/:nodeId/event/new", or with an event "/node/:nodeId/event/:eventId/edit", with its
    // route data as the extra. Completes with true once the form saved, false when it was left without
    // saving. Without a router it logs and answers false.
    static QCoro::Task<bool> pushEventForm(NavigationContext context, std::shared_ptr<EventsCubit> eventsCubit,
                                           std::shared_ptr<ImagePickerCubit> imagePickerCubit, QString nodeId,
                                           bool isCut, QString userId, std::optional<Event> event = std::nullopt);
};

} // namespace tovrin
