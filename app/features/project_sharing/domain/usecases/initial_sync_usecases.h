/*
 * Gives each repository operation of a project hand-over its own small callable object, for the
 * owner's side and the joiner's. The objects hold nothing but a shared repository, and the state
 * of an offer or a join lives there. Objects that act on the same share or join must therefore be
 * built around the same repository instance. Operations with a single outcome return a value or a
 * failure, while the two long-running ones return a stream of events.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"

#include <memory>

namespace tovrin {

// ---- owner ----

// Serves joiners of an offer until sharing stops.
class ListenForJoiner final {
public:
    explicit ListenForJoiner(std::shared_ptr<InitialSyncRepository> repository) : m_repository(std::move(repository)) {}

    // Returns a stream of many events, so this class does not derive from Usecase, whose other
    // users here return one awaited result.
    Stream<InitialSyncEvent> call(const QrPayload& offer) { return m_repository->listenForJoiner(offer); }

private:
    std::shared_ptr<InitialSyncRepository> m_repository;
};

struct GenerateQrPayloadParams {
    QString projectId;
    QString projectName;
    QString ownerDeviceId;
    QString ownerDeviceName;
    QString userId;
};

class GenerateQrPayload final : public Usecase<QrPayload, GenerateQrPayloadParams> {
public:
    explicit GenerateQrPayload(std::shared_ptr<InitialSyncRepository> repository)
        : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<QrPayload>> call(GenerateQrPayloadParams params) override {
        // The repository takes the owner's device before the project, the reverse of the order in
        // the params struct. All four are QString, so the compiler would not notice a swap. They
        // are moved into by-value parameters, so the returned task does not depend on params,
        // which ends with this call.
        return m_repository->generateQrPayload(std::move(params.ownerDeviceId), std::move(params.ownerDeviceName),
                                               std::move(params.projectId), std::move(params.projectName));
    }

private:
    std::shared_ptr<InitialSyncRepository> m_repository;
};

class StopSharing final : public Usecase<Unit, NoParams> {
public:
    explicit StopSharing(std::shared_ptr<InitialSyncRepository> repository) : m_repository(std::move(repository)) {}

    // Takes no offer or project: the repository itself knows which share is current.
    QCoro::Task<FailureOr<Unit>> call(NoParams) override { return m_repository->stopSharing(); }

private:
    std::shared_ptr<InitialSyncRepository> m_repository;
};

// Admission is automatic (the offer's code admits), so these two have no caller; they stay registered for a
// share flow that asks the owner first.
class AcceptJoinRequest final {
public:
    AcceptJoinRequest() = default;
};
class RejectJoinRequest final {
public:
    RejectJoinRequest() = default;
};

// ---- joiner ----

class ParseQrCode final {
public:
    explicit ParseQrCode(std::shared_ptr<InitialSyncRepository> repository) : m_repository(std::move(repository)) {}

    // Runs synchronously and reports unreadable text as a failure value. It starts no join; the
    // offer it yields is what ConnectAndJoinParams carries.
    FailureOr<QrPayload> call(const QString& text) { return m_repository->parseQrCode(text); }

private:
    std::shared_ptr<InitialSyncRepository> m_repository;
};

struct ConnectAndJoinParams {
    QrPayload offer;
    QString deviceId;
    QString deviceName;
    QString userId;
};

class ConnectAndJoin final {
public:
    explicit ConnectAndJoin(std::shared_ptr<InitialSyncRepository> repository) : m_repository(std::move(repository)) {}

    Stream<InitialSyncEvent> call(ConnectAndJoinParams params) {
        // The offer is passed by reference to a parameter that ends with this call, so a
        // repository must copy whatever its stream needs later. The three strings are handed over
        // by value.
        return m_repository->connectAndJoin(params.offer, std::move(params.deviceId), std::move(params.deviceName),
                                            std::move(params.userId));
    }

private:
    std::shared_ptr<InitialSyncRepository> m_repository;
};

class ConfirmReadyToReceive final : public Usecase<Unit, NoParams> {
public:
    explicit ConfirmReadyToReceive(std::shared_ptr<InitialSyncRepository> repository)
        : m_repository(std::move(repository)) {}

    // Acts on the join that ConnectAndJoin started, found through the shared repository and not
    // through an argument.
    QCoro::Task<FailureOr<Unit>> call(NoParams) override { return m_repository->confirmReadyToReceive(); }

private:
    std::shared_ptr<InitialSyncRepository> m_repository;
};

class CancelJoin final : public Usecase<Unit, NoParams> {
public:
    explicit CancelJoin(std::shared_ptr<InitialSyncRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(NoParams) override { return m_repository->cancelJoin(); }

private:
    std::shared_ptr<InitialSyncRepository> m_repository;
};

} // namespace tovrin
