#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tovrin {

class InkButton;

// The gate's way forward: why the last repair did not help (when it did not), the allow button when
// the app can repair the block, and always the way on without sync.
class NetworkAccessActionsWidget final : public QWidget {
    Q_OBJECT
public:
    NetworkAccessActionsWidget(bool repairable, bool repairing, const std::optional<QString>& failureMessage,
                               std::function<void()> onAllow, std::function<void()> onContinue,
                               QWidget* parent = nullptr);

    // Null when not shown.
    QLabel* failureLabel() const { return m_failure; }
    InkButton* allowButton() const { return m_allow; }
    InkButton* continueButton() const { return m_continue; }

private:
    QLabel* m_failure = nullptr;
    InkButton* m_allow = nullptr;
    InkButton* m_continue = nullptr;
};

} // namespace tovrin
