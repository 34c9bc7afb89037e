#pragma once

class QWidget;

namespace tovrin {

// The two recovery applications: one screen each, over the state holders and use cases of the registry.
class RecoveryScreens {
public:
    static QWidget* buildRecoveryApp(QWidget* parent = nullptr);
    static QWidget* buildDowngradeRecoveryApp(int actualVersion, int requiredVersion, QWidget* parent = nullptr);

    // The same screens; there are no separate debug tools in this build.
    static QWidget* buildRecoveryAppWithDebugTools(QWidget* parent = nullptr) { return buildRecoveryApp(parent); }
    static QWidget* buildDowngradeRecoveryAppWithDebugTools(int actualVersion, int requiredVersion,
                                                            QWidget* parent = nullptr) {
        return buildDowngradeRecoveryApp(actualVersion, requiredVersion, parent);
    }
};

} // namespace tovrin
