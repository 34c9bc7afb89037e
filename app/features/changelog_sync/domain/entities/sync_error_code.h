#pragma once

#include <QString>

namespace tovrin {

enum class SyncErrorCode {
    connectionLost,
    timeout,
    ackNotReceived,
    transferFailed,
    peerBusy,
    schemaMismatch,
    accessDenied,
    protocolError,
    cancelled,
    eligibilityTimeout,
    notPaired,
    networkError,
};

// Whether the connect retry tries again after this error; fixed per code.
bool syncErrorIsRetryable(SyncErrorCode code);
// The bare name, as logs carry it ("connectionLost").
QString syncErrorCodeName(SyncErrorCode code);
// "SyncErrorCode.<name>".
QString syncErrorCodeToString(SyncErrorCode code);
// The translation key of the user text; "syncErrorGeneral" takes the exception's message.
QString syncErrorUserTextKey(SyncErrorCode code);

} // namespace tovrin
