#pragma once

#include "core/error/exceptions.h"

#include <QString>
#include <QVariant>

namespace tovrin {

// An error passed over a channel: a short machine-readable code, a message for people and optional
// details of any channel value.
struct ChannelError {
    QString code;
    QString message;
    QVariant details;
};

// Thrown by a method-call handler to answer with a chosen error code, and by MethodResult::valueOrThrow
// on the calling side.
class ChannelException : public TovrinException {
public:
    explicit ChannelException(ChannelError error)
        : TovrinException(error.message.isEmpty() ? error.code : error.code + QStringLiteral(": ") + error.message),
          m_error(std::move(error)) {}
    ChannelException(const QString& code, const QString& message, const QVariant& details = {})
        : ChannelException(ChannelError{code, message, details}) {}

    const ChannelError& error() const { return m_error; }

private:
    ChannelError m_error;
};

// A call on a channel that nobody answers (no handler on the other side, or the other side went away).
class MissingPluginException : public TovrinException {
public:
    using TovrinException::TovrinException;
};

} // namespace tovrin
