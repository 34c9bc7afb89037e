/*
 * Builds a failed recovery step's message, inserting the failure's toString() into the translated
 * text.
 */
#include "features/database_recovery/presentation/state/recovery_failure_text.h"

#include "core/util/translations.h"

namespace tovrin {

QString recoveryFailureText(const QString& key, const Failure& failure) {
    return tovrin::tr(key, {{QStringLiteral("error"), failure.toString()}});
}

} // namespace tovrin
