/*
 * Builds the one-line text of a failure, showing JSON strings without quotes and other JSON values
 * as JSON text.
 */
#include "core/error/handling/failures.h"

namespace tovrin {

QString Failure::toString() const {
    const auto text = [](const std::optional<Json>& value) {
        if (!value) {
            return QStringLiteral("null");
        }
        return value->is_string() ? value->get<QString>() : toJsonText(*value);
    };
    // All three values go into one arg call, so a "%2" inside the message is not taken for a
    // placeholder.
    return QStringLiteral("Failure(errorMessage: %1, errorData %2, errorCode: %3)")
        .arg(m_errorMessage, text(m_errorData), text(m_errorCode));
}

} // namespace tovrin
