/*
 * Narrows a list of events to a selected tag and a search text, and picks the tags of one event to
 * highlight. Both functions work on their arguments alone and return new lists. They share the
 * helper that drops a leading "#", so "#pump" and "pump" find the same tags.
 */
#include "features/node_info/presentation/state/events_filter.h"

#include <QRegularExpression>

namespace tovrin {

namespace {

const QLatin1Char kEventTagMark('#');

// Drops a single mark: "##pump" becomes "#pump", and "#" alone becomes empty. Callers must test
// for that, since every string contains the empty one.
QString withoutOneTagMark(const QString& text) {
    return text.startsWith(kEventTagMark) ? text.mid(1) : text;
}

// Appends to the terms already collected and skips repeats, so "#Pump pump" adds just "pump".
void addEventHighlightTerms(const QString& text, QStringList& terms) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& piece : text.split(whiteSpace, Qt::SkipEmptyParts)) {
        const QString term = withoutOneTagMark(piece.trimmed().toLower());
        if (!term.isEmpty() && !terms.contains(term)) {
            terms << term;
        }
    }
}

} // namespace

QList<Event> filterEvents(const QList<Event>& events, const QString& query, const QString& selectedTag) {
    const QString lowered = query.toLower();
    QList<Event> result;
    for (const Event& event : events) {
        if (!selectedTag.isEmpty() && !event.tags().contains(selectedTag, Qt::CaseSensitive)) {
            continue;
        }
        result << event;
    }
    // The query is not trimmed, so one made only of spaces still goes on to the matching below.
    if (lowered.isEmpty()) {
        return result;
    }
    const QString tagTerm = withoutOneTagMark(lowered);
    QList<Event> matching;
    for (const Event& event : result) {
        bool keep = event.title().toLower().contains(lowered) || event.description().toLower().contains(lowered);
        // Without the empty check, a query of "#" would match every event that has a tag. As it
        // is, "#" matches just titles and descriptions containing it.
        if (!keep && !tagTerm.isEmpty()) {
            for (const QString& tag : event.tags()) {
                if (tag.toLower().contains(tagTerm)) {
                    keep = true;
                    break;
                }
            }
        }
        if (keep) {
            matching << event;
        }
    }
    return matching;
}

QStringList highlightedEventTags(const QStringList& tags, const std::optional<QString>& highlightText,
                                 const QString& searchQuery, const QString& selectedTag) {
    QStringList terms;
    if (!selectedTag.isEmpty()) {
        addEventHighlightTerms(selectedTag, terms);
    }
    addEventHighlightTerms(searchQuery, terms);
    if (highlightText) {
        addEventHighlightTerms(*highlightText, terms);
    }
    if (terms.isEmpty()) {
        return {};
    }
    QStringList highlighted;
    for (const QString& tag : tags) {
        // A tag listed twice is returned once. The comparison respects case, so "Pump" and "pump"
        // can both appear.
        if (highlighted.contains(tag)) {
            continue;
        }
        const QString lowered = tag.toLower();
        for (const QString& term : terms) {
            if (lowered.contains(term)) {
                highlighted << tag;
                break;
            }
        }
    }
    return highlighted;
}

} // namespace tovrin
