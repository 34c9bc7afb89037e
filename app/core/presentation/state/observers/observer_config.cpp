/*
 * Renders an observer configuration as one line of text, with flags as words.
 */
#include "core/presentation/state/observers/observer_config.h"

namespace tovrin {

namespace {
QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

QString ObserverConfig::toString() const {
    // count() is already in milliseconds, so the default threshold prints as "100ms" without
    // conversion.
    return QStringLiteral("ObserverConfig(production: ") + boolText(production) + QStringLiteral(", verbose: ") +
           boolText(verbose) + QStringLiteral(", performanceMonitoring: ") + boolText(performanceMonitoring) +
           QStringLiteral(", threshold: ") + QString::number(threshold.count()) + QStringLiteral("ms)");
}

} // namespace tovrin
