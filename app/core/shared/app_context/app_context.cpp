/*
 * Writes the context as text, for example "AppContext(currentProjectId: p1)".
 */
#include "core/shared/app_context/app_context.h"

namespace tovrin {

QString AppContext::toString() const {
    return QStringLiteral("AppContext(currentProjectId: %1)").arg(currentProjectId.value_or(QStringLiteral("null")));
}

} // namespace tovrin
