#pragma once

#include "core/usecase/usecase.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"

#include <memory>

namespace tovrin {

struct GetLocalDeviceInfoParams {
    QString userId;
    QStringList projectIds;
    bool operator==(const GetLocalDeviceInfoParams&) const = default;
};

// What this device would announce now, offering the given projects of the given owner user.
class GetLocalDeviceInfo final : public Usecase<LocalDeviceInfo, GetLocalDeviceInfoParams> {
public:
    explicit GetLocalDeviceInfo(std::shared_ptr<LocalDeviceInfoProvider> provider) : m_provider(std::move(provider)) {}

    QCoro::Task<FailureOr<LocalDeviceInfo>> call(GetLocalDeviceInfoParams params) override {
        return m_provider->getLocalDeviceInfo(std::move(params.projectIds), std::move(params.userId));
    }

private:
    std::shared_ptr<LocalDeviceInfoProvider> m_provider;
};

} // namespace tovrin
