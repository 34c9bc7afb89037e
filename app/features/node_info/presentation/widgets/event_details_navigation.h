#pragma once

#include "core/presentation/routing/navigation_extensions.h"
#include "features/node_info/domain/entities/event.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class EventsCubit;
class ImagePickerCubit;

// The node-details screens' typed pushes of the event details: their route data carries the feature's
// own state holders, which the core's navigation cannot name.
class EventDetailsNavigation {
public:
    // Pushes "/node/:nodeId/event/:eventId" with its route data as the extra; not awaited, nothing
    // comes back (the events tab follows the shared events holder). Without a router it logs and does
    // nothing.
    static void pushEventDetails(NavigationContext context, const Event& event,
                                 std::shared_ptr<EventsCubit> eventsCubit, std::optional<QString> highlightQuery,
                                 std::shared_ptr<ImagePickerCubit> imagePickerCubit, const QString& nodeId, bool isCut,
                                 const QString& userId);
};

} // namespace tovrin
