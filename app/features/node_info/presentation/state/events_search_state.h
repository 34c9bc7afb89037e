#pragma once

#include <QString>

namespace tovrin {

// The filter of one events list: the query as typed (not trimmed) and the selected tag ("" for none).
// EventsSearchInitial has both empty; EventsSearchUpdated is any state reached by an edit that left either
// non-empty. States compare by the pair (query, selected tag).
class EventsSearchState {
public:
    static EventsSearchState initial() { return EventsSearchState(false, QString(), QString()); }
    static EventsSearchState updated(QString query, QString selectedTag) {
        return EventsSearchState(true, std::move(query), std::move(selectedTag));
    }

    bool isInitial() const { return !m_updated; }
    const QString& query() const { return m_query; }
    const QString& selectedTag() const { return m_selectedTag; }

    // "EventsSearchInitial" or "EventsSearchUpdated".
    QString typeName() const;
    QString toString() const;

    bool operator==(const EventsSearchState& other) const {
        return m_query == other.m_query && m_selectedTag == other.m_selectedTag;
    }

private:
    EventsSearchState(bool updated, QString query, QString selectedTag)
        : m_updated(updated), m_query(std::move(query)), m_selectedTag(std::move(selectedTag)) {}

    bool m_updated;
    QString m_query;
    QString m_selectedTag;
};

} // namespace tovrin
