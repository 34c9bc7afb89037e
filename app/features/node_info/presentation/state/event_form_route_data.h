#pragma once

#include "core/infrastructure/routing/route_paths.h"
#include "features/node_info/domain/entities/event.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class EventsCubit;
class ImagePickerCubit;

// Opens the form that creates an event on a node or, with an event, edits it. The two state holders are
// the node-details screen's own: the form borrows them and closes neither.
struct EventFormRouteData {
    QString nodeId;
    // The owner user, given to a created event; may be empty.
    QString userId;
    std::shared_ptr<EventsCubit> eventsCubit;
    std::shared_ptr<ImagePickerCubit> imagePickerCubit;
    bool isCut = false;
    // None when creating.
    std::optional<Event> event;

    QString path() const {
        if (!event) {
            return RoutePaths::fill(QLatin1String(RoutePaths::eventCreate), {{QStringLiteral(":nodeId"), nodeId}});
        }
        return RoutePaths::fill(QLatin1String(RoutePaths::eventEdit),
                                {{QStringLiteral(":nodeId"), nodeId}, {QStringLiteral(":eventId"), event->id()}});
    }
};

} // namespace tovrin
