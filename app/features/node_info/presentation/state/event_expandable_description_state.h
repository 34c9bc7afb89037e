#pragma once

#include <QString>

namespace tovrin {

// Whether an event card's description shows in full (EventExpandableDescriptionExpanded) or cut to two
// lines (EventExpandableDescriptionCollapsed). States compare by that one flag.
class EventExpandableDescriptionState {
public:
    static EventExpandableDescriptionState collapsed() { return EventExpandableDescriptionState(false); }
    static EventExpandableDescriptionState expanded() { return EventExpandableDescriptionState(true); }

    bool isExpanded() const { return m_expanded; }

    // "EventExpandableDescriptionCollapsed" or "EventExpandableDescriptionExpanded".
    QString typeName() const;
    QString toString() const { return typeName() + QStringLiteral("()"); }

    bool operator==(const EventExpandableDescriptionState&) const = default;

private:
    explicit EventExpandableDescriptionState(bool expanded) : m_expanded(expanded) {}

    bool m_expanded;
};

} // namespace tovrin
