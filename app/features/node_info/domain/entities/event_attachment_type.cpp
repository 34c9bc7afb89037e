/*
 * Turns attachment types into text and back, so that photo and file both survive the round trip.
 */
#include "features/node_info/domain/entities/event_attachment_type.h"

namespace tovrin {

QString eventAttachmentTypeName(EventAttachmentType type) {
    switch (type) {
    case EventAttachmentType::photo:
        return QStringLiteral("photo");
    // Leaves the switch for the shared return below, which also gives the function a result for a
    // value outside the enumerators.
    case EventAttachmentType::file:
        break;
    }
    return QStringLiteral("file");
}

QString toString(EventAttachmentType type) {
    return QStringLiteral("EventAttachmentType.") + eventAttachmentTypeName(type);
}

EventAttachmentType eventAttachmentTypeFromString(const QString& text) {
    return text == QLatin1String("photo") ? EventAttachmentType::photo : EventAttachmentType::file;
}

} // namespace tovrin
