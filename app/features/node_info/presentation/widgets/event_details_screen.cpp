/*
 * Puts one event's details on a page by joining a body widget to an attachments holder. The bundle
 * collected from the registry leaves the attachments holder empty; the constructor completes it,
 * hands it to the body and starts the load without waiting for it. The page keeps its own
 * reference to the holder so that it can close it on destruction, and it passes the body's close
 * request on as its own signal.
 */
#include "features/node_info/presentation/widgets/event_details_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/util/detach.h"
#include "core/util/scheduler.h"
#include "features/node_info/presentation/state/event_details_attachments_cubit.h"
#include "features/node_info/presentation/state/event_details_header_cubit.h"

#include <QVBoxLayout>

namespace tovrin {

EventDetailsBody::Dependencies EventDetailsScreen::dependenciesFromRegistry(ServiceLocator& locator,
                                                                            const EventDetailsRouteData& route) {
    EventDetailsBody::Dependencies dependencies{.route = route};
    dependencies.header = locator.get<EventDetailsHeaderCubit>();
    dependencies.storage = locator.get<ImageStorageService>();
    dependencies.desktop = locator.get<DesktopServices>();
    // The scheduler and the image cache are optional: when one is not registered, its field keeps
    // its default value and the body gets the bundle that way.
    if (locator.isRegistered<Scheduler>()) {
        dependencies.scheduler = locator.get<Scheduler>();
    }
    if (locator.isRegistered<FileImageCache>()) {
        dependencies.cache = locator.get<FileImageCache>();
    }
    return dependencies;
}

EventDetailsScreen::EventDetailsScreen(EventDetailsBody::Dependencies dependencies, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("eventDetailsScreen"));
    setAccessibleName(dependencies.route.event.title());
    if (!dependencies.attachments) {
        dependencies.attachments =
            std::make_shared<EventDetailsAttachmentsCubit>(dependencies.route.eventsCubit, dependencies.storage);
    }
    m_attachments = dependencies.attachments;
    // Copied out, like the holder above, because the bundle is moved into the body before the load
    // needs the id.
    const QString eventId = dependencies.route.event.id();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_body = new EventDetailsBody(std::move(dependencies), this);
    column->addWidget(m_body);
    connect(m_body, &EventDetailsBody::closeRequested, this, &EventDetailsScreen::backRequested);
    detach(m_attachments->loadAttachments(eventId), QStringLiteral("EventDetails.loadAttachments"));
}

EventDetailsScreen::~EventDetailsScreen() {
    if (m_attachments) {
        m_attachments->close();
    }
}

} // namespace tovrin
