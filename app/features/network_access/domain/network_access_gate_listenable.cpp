/*
 * Turns the state holder's callback into a Qt signal; this is passed as the context, which ends
 * the subscription when the listenable is destroyed.
 */
#include "features/network_access/domain/network_access_gate_listenable.h"

#include "features/network_access/domain/network_access_state_holder.h"

namespace tovrin {

NetworkAccessGateListenable::NetworkAccessGateListenable(std::shared_ptr<NetworkAccessStateHolder> holder,
                                                         QObject* parent)
    : QObject(parent), m_holder(std::move(holder)) {
    m_holder->onChanged(this, [this] { Q_EMIT notified(); });
}

} // namespace tovrin
