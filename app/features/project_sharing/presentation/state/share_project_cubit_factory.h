#pragma once

#include <memory>

namespace tovrin {

class ServiceLocator;
class ShareProjectCubit;

// A new share dialog holder over the registry's services, each requested now.
std::shared_ptr<ShareProjectCubit> createShareProjectCubit(ServiceLocator& registry);

} // namespace tovrin
