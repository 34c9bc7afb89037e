#pragma once

#include "core/util/subscription.h"

#include <QObject>

#include <memory>

namespace tovrin {

class AutoTriggerControl;
class DiscoveryActivity;
class TaggedLogger;

// Arms the automatic sync trigger once LAN discovery is searching: at once when it already is, else at
// the first searching state. At most once per listener; a failure to start is logged and not retried,
// and the trigger is never stopped here.
class PairingAutoStartListener final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<DiscoveryActivity> discovery;
        std::shared_ptr<AutoTriggerControl> autoTrigger;
    };

    // Takes its services from the registry.
    explicit PairingAutoStartListener(QObject* parent = nullptr);
    explicit PairingAutoStartListener(Services services, QObject* parent = nullptr);
    ~PairingAutoStartListener() override;

    bool isStarted() const { return m_started; }

private:
    void startAutoTrigger();

    Services m_services;
    std::shared_ptr<TaggedLogger> m_logger;
    Subscription m_subscription;
    bool m_started = false;
};

} // namespace tovrin
