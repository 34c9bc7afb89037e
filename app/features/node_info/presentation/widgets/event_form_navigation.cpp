/*
 * Opens the event form as a route and turns whatever it closes with into a plain saved-or-not
 * answer for the awaiting caller.
 */
#include "features/node_info/presentation/widgets/event_form_navigation.h"

#include "core/presentation/routing/app_router.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/event_form_route_data.h"
#include "features/node_info/presentation/state/events_cubit.h"

#include <any>

namespace tovrin {

QCoro::Task<bool> EventFormNavigation::pushEventForm(NavigationContext context,
                                                     std::shared_ptr<EventsCubit> eventsCubit,
                                                     std::shared_ptr<ImagePickerCubit> imagePickerCubit, QString nodeId,
                                                     bool isCut, QString userId, std::optional<Event> event) {
    EventFormRouteData data{
        std::move(nodeId), std::move(userId), std::move(eventsCubit), std::move(imagePickerCubit), isCut,
        std::move(event)};
    // Taken before data is moved into the route's extra below, since a moved-from object may no
    // longer give the right path.
    const QString path = data.path();
    AppRouter* router = context.router();
    if (router == nullptr) {
        AppLogger::tag(QStringLiteral("Navigation"))->w(QStringLiteral("No router to push with"), Json{{"path", path}});
        co_return false;
    }
    auto pushing = router->pushForResult(path, std::any(std::move(data)));
    const std::optional<QVariant> result = co_await std::move(pushing);
    // Only a QVariant that really holds the bool true counts; without the type test toBool() would
    // also accept an int 1. An absent result gives false.
    co_return result && result->typeId() == QMetaType::Bool && result->toBool();
}

} // namespace tovrin
