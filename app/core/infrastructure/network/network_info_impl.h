/*
 * Answers by asking the shared checker directly. Nothing is awaited, so the check runs on the
 * caller's thread, and the checker must not be null.
 */
#pragma once

#include "core/infrastructure/network/internet_connection_checker.h"
#include "core/infrastructure/network/network_info.h"

#include <memory>

namespace tovrin {

class NetworkInfoImpl final : public NetworkInfo {
public:
    explicit NetworkInfoImpl(std::shared_ptr<InternetConnectionChecker> checker) : m_checker(std::move(checker)) {}

    QCoro::Task<bool> isConnected() override { co_return m_checker->hasInternetConnection(); }

private:
    std::shared_ptr<InternetConnectionChecker> m_checker;
};

} // namespace tovrin
