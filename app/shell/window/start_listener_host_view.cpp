/*
 * Ties the lifetime of a listener and a child widget to one view through Qt parent ownership, and
 * lays the child out edge to edge.
 */
#include "shell/window/start_listener_host_view.h"

#include <QVBoxLayout>

namespace tovrin {

StartListenerHostView::StartListenerHostView(QObject* listener, QWidget* child, const QString& objectName,
                                             QWidget* parent)
    : QWidget(parent), m_child(child) {
    setObjectName(objectName);
    if (listener != nullptr) {
        listener->setParent(this);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_child != nullptr) {
        // Adding it to the layout also makes this view the child's parent.
        layout->addWidget(m_child);
    }
}

} // namespace tovrin
