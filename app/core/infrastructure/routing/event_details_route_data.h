#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tovrin {

// Opens one event of a node.
struct EventDetailsRouteData {
    QString nodeId;
    // The event's id; becomes the Event once that entity exists.
    QString event;
    // The node's events state holder; typed once the events feature exists.
    std::shared_ptr<QObject> eventsCubit;
    // The image-picker state holder; typed once the image picker exists.
    std::shared_ptr<QObject> imagePickerCubit;
    QString userId;
    bool isCut = false;
    QString highlightQuery;

    QString path() const {
        return RoutePaths::fill(QLatin1String(RoutePaths::eventDetails),
                                {{QStringLiteral(":nodeId"), nodeId}, {QStringLiteral(":eventId"), event}});
    }
};

} // namespace tovrin
