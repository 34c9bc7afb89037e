/*
 * Builds the three kinds of reply and unpacks them. Each factory fills in only the members of its
 * kind and leaves the others at their defaults, and valueOrThrow turns both failing kinds into a
 * ChannelException.
 */
#include "core/infrastructure/channels/method_result.h"

namespace tovrin {

MethodResult MethodResult::success(QVariant value) {
    MethodResult result;
    result.m_value = std::move(value);
    return result;
}

MethodResult MethodResult::error(QString code, QString message, QVariant details) {
    MethodResult result;
    result.m_kind = Kind::error;
    result.m_error = ChannelError{std::move(code), std::move(message), std::move(details)};
    return result;
}

MethodResult MethodResult::notImplemented() {
    MethodResult result;
    result.m_kind = Kind::notImplemented;
    return result;
}

QVariant MethodResult::valueOrThrow() const {
    switch (m_kind) {
    case Kind::success:
        return m_value;
    case Kind::error:
        throw ChannelException(m_error);
    case Kind::notImplemented:
        // Leaves the switch for the throw below it, so the function's end is not reached without a
        // value.
        break;
    }
    throw ChannelException(QStringLiteral("notImplemented"), QStringLiteral("No handler for this method"));
}

} // namespace tovrin
