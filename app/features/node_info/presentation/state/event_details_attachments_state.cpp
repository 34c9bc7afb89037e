/*
 * Renders the attachments state as one line of text by visiting whichever alternative the state
 * holds. A further alternative needs a lambda of its own here, or the visit no longer compiles.
 */
#include "features/node_info/presentation/state/event_details_attachments_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

namespace {

// An empty list gives "[]", and two attachments give "[x, y]" with x and y standing for their own
// toString() texts.
QString eventDetailsAttachmentList(const QList<EventAttachment>& attachments) {
    QStringList items;
    for (const EventAttachment& attachment : attachments) {
        items << attachment.toString();
    }
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString EventDetailsAttachmentsState::toString() const {
    return std::visit(
        Overloaded{
            [](const EventDetailsAttachmentsLoading&) { return QStringLiteral("EventDetailsAttachmentsLoading()"); },
            [](const EventDetailsAttachmentsLoaded& loaded) {
                return QStringLiteral("EventDetailsAttachmentsLoaded(photos: ") +
                       eventDetailsAttachmentList(loaded.photos) + QStringLiteral(", files: ") +
                       eventDetailsAttachmentList(loaded.files) + QStringLiteral(", missingCount: ") +
                       QString::number(loaded.missingCount) + QLatin1Char(')');
            },
        },
        value());
}

} // namespace tovrin
