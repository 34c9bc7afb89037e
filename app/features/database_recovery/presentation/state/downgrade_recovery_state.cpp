/*
 * Turns the version-mismatch state into text: typeName() gives the bare name of the current
 * alternative, toString() the name with its field values. Both read the variant behind value():
 * the first indexes a table with the variant's position, the second visits it with one lambda per
 * alternative. They change nothing and share no data.
 */
#include "features/database_recovery/presentation/state/downgrade_recovery_state.h"

#include "core/util/overloaded.h"

namespace tovrin {
QString DowngradeRecoveryState::typeName() const {
    // The entries must stand in the order of the alternatives in the DowngradeRecoveryState
    // declaration. Index 3, for example, is DowngradeRecoveryExporting there and here. An
    // alternative added or moved there without the same change here gives wrong names or a read
    // past the end, and the compiler does not notice.
    static const char* const names[] = {"DowngradeRecoveryInitial",       "DowngradeRecoveryRetrying",
                                        "DowngradeRecoveryResetting",     "DowngradeRecoveryExporting",
                                        "DowngradeRecoveryExportSuccess", "DowngradeRecoverySuccess",
                                        "DowngradeRecoveryError"};
    return QString::fromLatin1(names[value().index()]);
}

QString DowngradeRecoveryState::toString() const {
    // The visit has no catch-all lambda, so an alternative without a branch here fails to compile.
    return std::visit(
        Overloaded{
            [](const DowngradeRecoveryInitial& s) {
                return QStringLiteral("DowngradeRecoveryInitial(actualVersion: %1, requiredVersion: %2)")
                    .arg(s.actualVersion)
                    .arg(s.requiredVersion);
            },
            [](const DowngradeRecoveryRetrying&) { return QStringLiteral("DowngradeRecoveryRetrying()"); },
            [](const DowngradeRecoveryResetting&) { return QStringLiteral("DowngradeRecoveryResetting()"); },
            [](const DowngradeRecoveryExporting& s) {
                return QStringLiteral("DowngradeRecoveryExporting(progress: %1)").arg(s.progress);
            },
            [](const DowngradeRecoveryExportSuccess& s) {
                return QStringLiteral("DowngradeRecoveryExportSuccess(path: %1)").arg(s.path);
            },
            [](const DowngradeRecoverySuccess& s) {
                return QStringLiteral("DowngradeRecoverySuccess(message: %1)").arg(s.message);
            },
            [](const DowngradeRecoveryError& s) {
                return QStringLiteral("DowngradeRecoveryError(message: %1)").arg(s.message);
            },
        },
        value());
}

} // namespace tovrin
