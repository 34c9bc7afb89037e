#include "features/network_access/data/no_op_network_access_state_holder.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

void NoOpNetworkAccessStateHolder::applyStartupStatus(const FirewallRuleStatus& status) {
    // Nothing to gate here; the status is still worth a line when start-up questions come up.
    AppLogger::tag(QStringLiteral("NetworkAccess"))
        ->d(QStringLiteral("Startup firewall status ignored"), status.toDataMap());
}

} // namespace tovrin
