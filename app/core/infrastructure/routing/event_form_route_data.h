#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

// Opens the form that creates an event on a node or, with an event, edits it.
struct EventFormRouteData {
    QString nodeId;
    QString userId;
    // The node's events state holder; typed once the events feature exists.
    std::shared_ptr<QObject> eventsCubit;
    // The image-picker state holder; typed once the image picker exists.
    std::shared_ptr<QObject> imagePickerCubit;
    bool isCut = false;
    // The id of the event to edit, none when creating; becomes the Event once that entity exists.
    std::optional<QString> event;

    QString path() const {
        if (!event) {
            return RoutePaths::fill(QLatin1String(RoutePaths::eventCreate), {{QStringLiteral(":nodeId"), nodeId}});
        }
        return RoutePaths::fill(QLatin1String(RoutePaths::eventEdit),
                                {{QStringLiteral(":nodeId"), nodeId}, {QStringLiteral(":eventId"), *event}});
    }
};

} // namespace tovrin
