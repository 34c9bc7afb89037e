#pragma once

#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/join_rejection_reason.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class OwnerSyncSession;
class SecureRandom;
class SyncSessionKeyStore;
class TaggedLogger;
class WebSocketServerService;

// What admission does once a request passed: a fresh pairing key, kept before it is sent; and the
// answers to requests that did not pass.
class OwnerJoinAcceptor : public std::enable_shared_from_this<OwnerJoinAcceptor> {
public:
    // Undoes an admission whose acceptance failed, so the code can admit again.
    using ReleaseAdmission = std::function<void(const QString& clientId)>;

    OwnerJoinAcceptor(std::shared_ptr<OwnerSyncSession> session, std::shared_ptr<WebSocketServerService> server,
                      std::shared_ptr<SyncSessionKeyStore> keys, std::shared_ptr<SecureRandom> random,
                      std::shared_ptr<WallClock> clock, std::shared_ptr<TaggedLogger> log,
                      ReleaseAdmission releaseAdmission);

    QCoro::Task<void> autoAcceptJoiner(QString clientId, QString joinerDeviceId);
    void sendJoinRejection(const QString& clientId, JoinRejectionReason reason);
    // After a finished share, answers every "join_request" with "project_not_found" until the next
    // listen.
    void installPostSharingRejectionListener();

private:
    std::shared_ptr<OwnerSyncSession> m_session;
    std::shared_ptr<WebSocketServerService> m_server;
    std::shared_ptr<SyncSessionKeyStore> m_keys;
    std::shared_ptr<SecureRandom> m_random;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    ReleaseAdmission m_releaseAdmission;
};

} // namespace tovrin
