#pragma once

#include "core/error/exceptions.h"
#include "features/changelog_sync/domain/entities/sync_error_code.h"

namespace tovrin {

// A failure of a sync session, carrying the code that decides whether the connect retry tries again.
class SyncException : public TovrinException {
public:
    SyncErrorCode code() const { return m_code; }
    bool isRetryable() const { return syncErrorIsRetryable(m_code); }
    // "SyncException(<code name>): <message>".
    QString toString() const {
        return QStringLiteral("SyncException(") + syncErrorCodeName(m_code) + QStringLiteral("): ") + message();
    }

protected:
    SyncException(const QString& message, SyncErrorCode code) : TovrinException(message), m_code(code) {}

private:
    SyncErrorCode m_code;
};

// Transport and dial failures, cancelled retries, failed socket writes.
class SyncConnectionException final : public SyncException {
public:
    SyncConnectionException(const QString& message, SyncErrorCode code) : SyncException(message, code) {}
};

// Rejections and protocol violations.
class SyncProtocolException final : public SyncException {
public:
    SyncProtocolException(const QString& reason, SyncErrorCode code) : SyncException(reason, code) {}
    const QString& reason() const { return message(); }
};

// Failures while moving or reading data.
class SyncTransferException final : public SyncException {
public:
    SyncTransferException(const QString& message, SyncErrorCode code) : SyncException(message, code) {}
};

} // namespace tovrin
