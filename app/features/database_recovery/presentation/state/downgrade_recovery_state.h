/*
 * Defines the values the version-mismatch screen can be in, and whether its diagnostics panel is
 * open. The screen state is a variant, so exactly one alternative holds at a time and its data
 * disappears when another replaces it. The structs are plain values that compare field by field.
 */
#pragma once

#include "core/presentation/state/variant_state.h"

#include <QString>

#include <variant>

namespace tovrin {

// The only alternative that carries the two versions. Once another state has replaced it, they
// have to come from the cubit's own accessors.
struct DowngradeRecoveryInitial {
    int actualVersion = 0;
    int requiredVersion = 0;
    bool operator==(const DowngradeRecoveryInitial&) const = default;
};

struct DowngradeRecoveryRetrying {
    bool operator==(const DowngradeRecoveryRetrying&) const = default;
};

struct DowngradeRecoveryResetting {
    bool operator==(const DowngradeRecoveryResetting&) const = default;
};

// Progress starts at 0 unless a value is given; two states with different progress compare
// unequal.
struct DowngradeRecoveryExporting {
    double progress = 0;
    bool operator==(const DowngradeRecoveryExporting&) const = default;
};

struct DowngradeRecoveryExportSuccess {
    QString path;
    bool operator==(const DowngradeRecoveryExportSuccess&) const = default;
};

struct DowngradeRecoverySuccess {
    QString message;
    bool operator==(const DowngradeRecoverySuccess&) const = default;
};

struct DowngradeRecoveryError {
    QString message;
    bool operator==(const DowngradeRecoveryError&) const = default;
};

// The version-mismatch screen's state: one of the alternatives above. Messages are translated texts.
class DowngradeRecoveryState
    : public VariantState<DowngradeRecoveryInitial, DowngradeRecoveryRetrying, DowngradeRecoveryResetting,
                          DowngradeRecoveryExporting, DowngradeRecoveryExportSuccess, DowngradeRecoverySuccess,
                          DowngradeRecoveryError> {
public:
    using VariantState::VariantState;

    // Found through the alternative's position in the list above, so the order of that list
    // matters to the implementation.
    QString typeName() const;
    QString toString() const;
};

// DiagnosticsCollapsed or DiagnosticsExpanded.
struct DiagnosticsExpansionState {
    bool expanded = false;

    static DiagnosticsExpansionState collapsed() { return {false}; }
    // Named apart from collapsed()'s pattern because `expanded` is already the field.
    static DiagnosticsExpansionState expandedState() { return {true}; }

    QString toString() const {
        return expanded ? QStringLiteral("DiagnosticsExpanded()") : QStringLiteral("DiagnosticsCollapsed()");
    }
    bool operator==(const DiagnosticsExpansionState&) const = default;
};

} // namespace tovrin
