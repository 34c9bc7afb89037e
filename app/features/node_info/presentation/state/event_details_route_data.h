#pragma once

#include "core/infrastructure/routing/route_paths.h"
#include "features/node_info/domain/entities/event.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class EventsCubit;
class ImagePickerCubit;

// Opens one event of a node. The two state holders are the node-details screen's own: the details
// borrow them and never close them.
struct EventDetailsRouteData {
    QString nodeId;
    // The event as the list had it when it was opened; the screen follows the events holder after that.
    Event event;
    std::shared_ptr<EventsCubit> eventsCubit;
    std::shared_ptr<ImagePickerCubit> imagePickerCubit;
    QString userId;
    bool isCut = false;
    std::optional<QString> highlightQuery;

    QString path() const {
        return RoutePaths::fill(QLatin1String(RoutePaths::eventDetails),
                                {{QStringLiteral(":nodeId"), nodeId}, {QStringLiteral(":eventId"), event.id()}});
    }
};

} // namespace tovrin
