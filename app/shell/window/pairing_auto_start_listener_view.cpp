/*
 * Hosts a pairing auto-start listener: the short constructor creates one and delegates to the
 * other, whose base class adopts it as a child object, leaving m_listener as a plain, non-owning
 * pointer for the accessor.
 */
#include "shell/window/pairing_auto_start_listener_view.h"

#include "shell/lifecycle/pairing_auto_start_listener.h"

namespace tovrin {

PairingAutoStartListenerView::PairingAutoStartListenerView(QWidget* child, QWidget* parent)
    : PairingAutoStartListenerView(new PairingAutoStartListener(), child, parent) {}

PairingAutoStartListenerView::PairingAutoStartListenerView(PairingAutoStartListener* listener, QWidget* child,
                                                           QWidget* parent)
    : StartListenerHostView(listener, child, QStringLiteral("pairingAutoStartListener"), parent), m_listener(listener) {
}

} // namespace tovrin
