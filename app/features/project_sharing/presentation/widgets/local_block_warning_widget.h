#pragma once

#include "features/project_sharing/presentation/state/share_project_state.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tovrin {

class InkButton;

// The share dialog's warning that other devices may be unable to reach this one: a box tinted with the
// warning colour, a shield, the message for the cause and, where the cause can be acted on, a button
// that runs the action (a repair, or the system settings).
class LocalBlockWarningWidget final : public QWidget {
    Q_OBJECT
public:
    // The translation keys of one cause: its message, and its button (none when there is nothing to do).
    struct CauseTexts {
        QString messageKey;
        std::optional<QString> actionKey;
        bool operator==(const CauseTexts&) const = default;
    };

    // The warning tint, on the panel's border and the shield.
    static const QColor kWarningColor;
    // The silence warning names this many minutes.
    static constexpr int kSilenceMinutes = 2;

    LocalBlockWarningWidget(LocalBlockCause cause, bool canRepair, QStringList blockingRules,
                            std::function<void()> onAction, QWidget* parent = nullptr);

    static CauseTexts textsFor(LocalBlockCause cause, bool canRepair);
    // Each name once, in the order it first appears.
    static QStringList distinctRuleNames(const QStringList& rules);

    QString messageText() const;
    // The rule names line; empty when not shown.
    QString ruleNamesText() const;
    // Null when the cause has no action.
    InkButton* actionButton() const { return m_action; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message = nullptr;
    QLabel* m_rules = nullptr;
    InkButton* m_action = nullptr;
};

} // namespace tovrin
