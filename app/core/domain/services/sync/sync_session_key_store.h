#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The pairing key agreed with a peer for a project, used to authenticate sync messages.
class SyncSessionKeyStore {
public:
    virtual ~SyncSessionKeyStore() = default;

    // Completes once the key is stored.
    virtual QCoro::Task<void> putKey(QString projectId, QString peerId, QByteArray key) = 0;
    // None when no key is stored for this project and peer.
    virtual QCoro::Task<std::optional<QByteArray>> getKey(QString projectId, QString peerId) = 0;
};

} // namespace tovrin
