#pragma once

#include <QString>

#include <memory>

namespace tovrin {

class PreferenceStore;

// The live log viewer's three display flags, kept in the preference store; each is true until set.
class DiagnosticLogsPreferences {
public:
    static inline const QString kReversedKey = QStringLiteral("diagnostic_logs_reversed");
    static inline const QString kExpandedKey = QStringLiteral("diagnostic_logs_expanded");
    static inline const QString kAutoScrollKey = QStringLiteral("diagnostic_logs_auto_scroll");

    explicit DiagnosticLogsPreferences(std::shared_ptr<PreferenceStore> store) : m_store(std::move(store)) {}

    bool isReversed() const { return flag(kReversedKey); }
    bool isExpanded() const { return flag(kExpandedKey); }
    bool isAutoScrollEnabled() const { return flag(kAutoScrollKey); }

    // False when the value could not be saved durably (it still holds for this run).
    bool setReversed(bool value) { return store(kReversedKey, value); }
    bool setExpanded(bool value) { return store(kExpandedKey, value); }
    bool setAutoScrollEnabled(bool value) { return store(kAutoScrollKey, value); }

private:
    bool flag(const QString& key) const;
    bool store(const QString& key, bool value);

    std::shared_ptr<PreferenceStore> m_store;
};

} // namespace tovrin
