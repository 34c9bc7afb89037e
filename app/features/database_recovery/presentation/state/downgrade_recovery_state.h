#pragma once

#include <QString>

#include <variant>

namespace tovrin {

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
class DowngradeRecoveryState {
public:
    using Value = std::variant<DowngradeRecoveryInitial, DowngradeRecoveryRetrying, DowngradeRecoveryResetting,
                               DowngradeRecoveryExporting, DowngradeRecoveryExportSuccess, DowngradeRecoverySuccess,
                               DowngradeRecoveryError>;

    DowngradeRecoveryState() = default;
    template <typename T>
    requires std::is_constructible_v<Value, T> DowngradeRecoveryState(T value)
        : m_value(std::move(value)) {} // NOLINT: implicit by design

    const Value& value() const { return m_value; }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_value);
    }

    QString typeName() const;
    QString toString() const;

    bool operator==(const DowngradeRecoveryState&) const = default;

private:
    Value m_value;
};

// DiagnosticsCollapsed or DiagnosticsExpanded.
struct DiagnosticsExpansionState {
    bool expanded = false;

    static DiagnosticsExpansionState collapsed() { return {false}; }
    static DiagnosticsExpansionState expandedState() { return {true}; }

    QString toString() const {
        return expanded ? QStringLiteral("DiagnosticsExpanded()") : QStringLiteral("DiagnosticsCollapsed()");
    }
    bool operator==(const DiagnosticsExpansionState&) const = default;
};

} // namespace tovrin
