/*
 * Wraps single discovery operations as use cases, so that callers depend on the Usecase interface
 * rather than on the whole repository. The classes hold nothing but a shared pointer to the
 * repository, so separate instances act on the same discovery. Except for ForceRediscovery, they
 * hand back the repository's own result.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <memory>

namespace tovrin {

struct StartDiscoveryParams {
    LocalDeviceInfo info;
};

// Starts discovery announcing the info; the stream of peer lists.
class StartDiscovery final : public Usecase<Stream<QList<Peer>>, StartDiscoveryParams> {
public:
    explicit StartDiscovery(std::shared_ptr<DiscoveryRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Stream<QList<Peer>>>> call(StartDiscoveryParams params) override {
        // No coroutine here: the repository's task is returned as it is, so a failure it reports
        // reaches the caller unchanged.
        return m_repository->startDiscovery(std::move(params.info));
    }

private:
    std::shared_ptr<DiscoveryRepository> m_repository;
};

class StopDiscovery final : public Usecase<Unit, NoParams> {
public:
    explicit StopDiscovery(std::shared_ptr<DiscoveryRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(NoParams) override { return m_repository->stopDiscovery(); }

private:
    std::shared_ptr<DiscoveryRepository> m_repository;
};

// Every peer the registry holds.
class GetDiscoveredPeers final : public Usecase<QList<Peer>, NoParams> {
public:
    explicit GetDiscoveredPeers(std::shared_ptr<DiscoveryRepository> repository)
        : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<QList<Peer>>> call(NoParams) override { return m_repository->getDiscoveredPeers(); }

private:
    std::shared_ptr<DiscoveryRepository> m_repository;
};

class UpdateAnnouncement final : public Usecase<Unit, LocalDeviceInfo> {
public:
    explicit UpdateAnnouncement(std::shared_ptr<DiscoveryRepository> repository)
        : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(LocalDeviceInfo info) override {
        return m_repository->updateAnnouncement(std::move(info));
    }

private:
    std::shared_ptr<DiscoveryRepository> m_repository;
};

class ForceRediscovery final : public Usecase<Unit, NoParams> {
public:
    explicit ForceRediscovery(std::shared_ptr<DiscoveryRepository> repository) : m_repository(std::move(repository)) {}

    // The repository's run yields no FailureOr, so this one awaits it and reports success itself.
    // The task therefore completes only after the run has ended, and an exception from the run
    // leaves through the await instead of becoming a failure value.
    QCoro::Task<FailureOr<Unit>> call(NoParams) override {
        auto running = m_repository->forceRediscovery();
        co_await std::move(running);
        co_return Right(Unit{});
    }

private:
    std::shared_ptr<DiscoveryRepository> m_repository;
};

} // namespace tovrin
