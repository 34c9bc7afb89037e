/*
 * Reads and writes boolean display flags through the preference store; a key without a stored
 * value reads as true, and a failed save is logged and reported to the caller.
 */
#include "features/diagnostic_logs/domain/services/diagnostic_logs_preferences.h"

#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/app_logger.h"

namespace tovrin {

bool DiagnosticLogsPreferences::flag(const QString& key) const {
    return m_store->getBool(key).value_or(true);
}

bool DiagnosticLogsPreferences::store(const QString& key, bool value) {
    const bool saved = m_store->setBool(key, value);
    if (!saved) {
        AppLogger::w(QStringLiteral("Could not save the log viewer preference ") + key);
    }
    return saved;
}

} // namespace tovrin
