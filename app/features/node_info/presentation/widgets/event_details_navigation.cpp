/*
 * Bundles an event with the state holders and flags its page needs into one route object, then
 * pushes that object with its own path onto the context's router.
 */
#include "features/node_info/presentation/widgets/event_details_navigation.h"

#include "core/presentation/routing/app_router.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/event_details_route_data.h"
#include "features/node_info/presentation/state/events_cubit.h"

#include <any>

namespace tovrin {

void EventDetailsNavigation::pushEventDetails(NavigationContext context, const Event& event,
                                              std::shared_ptr<EventsCubit> eventsCubit,
                                              std::optional<QString> highlightQuery,
                                              std::shared_ptr<ImagePickerCubit> imagePickerCubit, const QString& nodeId,
                                              bool isCut, const QString& userId) {
    // Filled by position, not in parameter order; nodeId and userId share a type, so swapping them
    // would still compile.
    EventDetailsRouteData data{nodeId, event, std::move(eventsCubit),   std::move(imagePickerCubit),
                               userId, isCut, std::move(highlightQuery)};
    // Read before data is moved into the push below.
    const QString path = data.path();
    AppRouter* router = context.router();
    // The caller gets no sign of this failure beyond the log entry.
    if (router == nullptr) {
        AppLogger::tag(QStringLiteral("Navigation"))->w(QStringLiteral("No router to push with"), Json{{"path", path}});
        return;
    }
    // The payload comes back out only by an any_cast to exactly EventDetailsRouteData.
    router->push(path, std::any(std::move(data)));
}

} // namespace tovrin
