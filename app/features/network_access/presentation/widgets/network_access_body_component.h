#pragma once

#include "features/network_access/presentation/state/network_access_state.h"

#include <QScrollArea>

#include <functional>
#include <optional>

class QLabel;

namespace tovrin {

class NetworkAccessActionsWidget;
class NetworkAccessCauseCardWidget;

// The gate's explanation of a block: the warning icon, the title, the message for the cause, what the
// host found behind it and the actions, in one scrollable column at most 480 wide.
class NetworkAccessBodyComponent final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;

    NetworkAccessBodyComponent(const NetworkAccessBlocked& state, std::function<void()> onAllow,
                               std::function<void()> onContinue, QWidget* parent = nullptr);

    // The translation key of the message shown for the status.
    static QString messageKey(const InboundAccessStatus& status);
    // The translation key explaining a failed repair, or none while the last repair did not fail.
    static std::optional<QString> failureMessageKey(const NetworkAccessBlocked& state);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    NetworkAccessCauseCardWidget* causeCard() const { return m_causeCard; }
    NetworkAccessActionsWidget* actions() const { return m_actions; }

private:
    QLabel* m_title;
    QLabel* m_message;
    NetworkAccessCauseCardWidget* m_causeCard;
    NetworkAccessActionsWidget* m_actions;
};

} // namespace tovrin
