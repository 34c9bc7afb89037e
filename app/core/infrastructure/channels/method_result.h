#pragma once

#include "core/infrastructure/channels/channel_error.h"
#include "core/util/export.h"

#include <QVariant>

namespace tovrin {

// The reply to a method call: a value (possibly null), an error, or "not implemented" when nobody
// handles the method. A default-constructed result is a success with a null value.
class TOVRIN_EXPORT MethodResult {
public:
    enum class Kind { success, error, notImplemented };

    MethodResult() = default;

    static MethodResult success(QVariant value = {});
    static MethodResult error(QString code, QString message = {}, QVariant details = {});
    static MethodResult notImplemented();

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::success; }
    bool isError() const { return m_kind == Kind::error; }
    bool isNotImplemented() const { return m_kind == Kind::notImplemented; }

    // The value of a success; null otherwise.
    const QVariant& value() const { return m_value; }
    // The error of an error reply; empty otherwise.
    const ChannelError& error() const { return m_error; }

    // The value of a success; throws ChannelException for an error, and one with the code
    // "notImplemented" when nobody handled the call.
    QVariant valueOrThrow() const;

private:
    Kind m_kind = Kind::success;
    QVariant m_value;
    ChannelError m_error;
};

} // namespace tovrin
