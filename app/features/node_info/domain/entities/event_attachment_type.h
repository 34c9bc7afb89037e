#pragma once

#include <QString>

namespace tovrin {

// What an event attachment holds. Stored by name; any name other than "photo" reads as a file.
enum class EventAttachmentType {
    photo,
    file,
};

// "photo" or "file": the stored and recorded form.
QString eventAttachmentTypeName(EventAttachmentType type);
// "EventAttachmentType.photo" or "EventAttachmentType.file", as log lines show it.
QString toString(EventAttachmentType type);
// The type whose name is exactly the text (case matters); any other text, the empty one included, is a file.
EventAttachmentType eventAttachmentTypeFromString(const QString& text);

} // namespace tovrin
