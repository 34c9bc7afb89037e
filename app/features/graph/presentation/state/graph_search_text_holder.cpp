/*
 * Stores the text before emitting, so a slot that reads text() already sees the new value.
 */
#include "features/graph/presentation/state/graph_search_text_holder.h"

namespace tovrin {

void GraphSearchTextHolder::setText(const QString& text) {
    if (m_disposed || m_text == text) {
        return;
    }
    m_text = text;
    Q_EMIT textChanged();
}

} // namespace tovrin
