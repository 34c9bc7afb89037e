#pragma once

#include "features/node_info/domain/entities/event.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The events the events list shows for a search: those carrying exactly the selected tag (case counts)
// when one is selected, then, for a non-empty query, those whose lower-cased title or description
// contains the lower-cased query as typed (not trimmed, "#" included), or one of whose lower-cased tags
// contains the query without its one leading "#" (when that leaves any text). The order is kept.
QList<Event> filterEvents(const QList<Event>& events, const QString& query, const QString& selectedTag);

// The tags of one event to draw highlighted, in the order of the event's tags: every tag whose lower-cased
// text contains one of the terms of the selected tag, the search query or the highlight text. A term is one
// white-space-separated piece, lower-cased, without one leading "#"; the terms are matched one by one,
// unlike the list filter, which matches the whole query.
QStringList highlightedEventTags(const QStringList& tags, const std::optional<QString>& highlightText = std::nullopt,
                                 const QString& searchQuery = QString(), const QString& selectedTag = QString());

} // namespace tovrin
