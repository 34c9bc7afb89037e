/*
 * Names the state after its flag; toString() in the header appends "()" to this text.
 */
#include "features/node_info/presentation/state/event_expandable_description_state.h"

namespace tovrin {

QString EventExpandableDescriptionState::typeName() const {
    return m_expanded ? QStringLiteral("EventExpandableDescriptionExpanded")
                      : QStringLiteral("EventExpandableDescriptionCollapsed");
}

} // namespace tovrin
