/*
 * Creates a pair-request listener when the caller gives none, then passes it with the wrapped
 * pages to StartListenerHostView, which becomes its parent, so the raw m_listener pointer never
 * has to delete it.
 */
#include "shell/window/pair_request_app_listener_view.h"

#include "shell/window/pair_request_app_listener.h"

namespace tovrin {

PairRequestAppListenerView::PairRequestAppListenerView(QWidget* child, QWidget* parent)
    : PairRequestAppListenerView(new PairRequestAppListener(), child, parent) {}

PairRequestAppListenerView::PairRequestAppListenerView(PairRequestAppListener* listener, QWidget* child,
                                                       QWidget* parent)
    : StartListenerHostView(listener, child, QStringLiteral("pairRequestAppListener"), parent), m_listener(listener) {}

} // namespace tovrin
