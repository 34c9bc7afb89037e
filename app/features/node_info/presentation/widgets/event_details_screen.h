#pragma once

#include "features/node_info/presentation/widgets/event_details_body.h"

#include <QWidget>

#include <memory>

namespace tovrin {

class EventDetailsAttachmentsCubit;
class ServiceLocator;

// The page of the route "/node/:nodeId/event/:eventId": one event of a node with its photos, tags and
// files. It makes the attachments holder of the shown event (over the route's events holder) and
// starts its load; it borrows the events and image-picker holders and closes neither. Leaving it
// returns nothing.
class EventDetailsScreen final : public QWidget {
    Q_OBJECT
public:
    // The body's dependencies without the attachments holder, which the screen makes.
    static EventDetailsBody::Dependencies dependenciesFromRegistry(ServiceLocator& locator,
                                                                   const EventDetailsRouteData& route);

    explicit EventDetailsScreen(EventDetailsBody::Dependencies dependencies, QWidget* parent = nullptr);
    ~EventDetailsScreen() override;

    EventDetailsBody* body() const { return m_body; }
    const std::shared_ptr<EventDetailsAttachmentsCubit>& attachmentsCubit() const { return m_attachments; }

Q_SIGNALS:
    // Asks the router to take the screen away.
    void backRequested();

private:
    std::shared_ptr<EventDetailsAttachmentsCubit> m_attachments;
    EventDetailsBody* m_body = nullptr;
};

} // namespace tovrin
