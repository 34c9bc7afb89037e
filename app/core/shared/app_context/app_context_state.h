/*
 * Wraps the context as a comparable state value; a default-constructed one has no project open.
 */
#pragma once

#include "core/shared/app_context/app_context.h"

#include <QString>

namespace tovrin {

struct AppContextState {
    AppContext context;

    QString toString() const { return QStringLiteral("AppContextState(context: %1)").arg(context.toString()); }

    bool operator==(const AppContextState&) const = default;
};

} // namespace tovrin
