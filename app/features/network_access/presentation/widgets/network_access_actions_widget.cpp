/*
 * Builds the gate's buttons once, in the constructor, from the values it is given. The class has
 * no method to update them, so a changed state needs a new widget. The callbacks move into the
 * buttons, and the children belong to this widget through their Qt parent, so the member pointers
 * are not deleted by hand.
 */
#include "features/network_access/presentation/widgets/network_access_actions_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

NetworkAccessActionsWidget::NetworkAccessActionsWidget(bool repairable, bool repairing,
                                                       const std::optional<QString>& failureMessage,
                                                       std::function<void()> onAllow, std::function<void()> onContinue,
                                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("networkAccessActions"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Whether the optional holds a value decides, not its text; without one m_failure stays null
    // and the layout has no gap for it.
    if (failureMessage) {
        m_failure = styledLabel(*failureMessage, Font().w500().s14().toFont(font()), tokens.error,
                                QStringLiteral("networkAccessFailureMessage"), this);
        m_failure->setAlignment(Qt::AlignCenter);
        m_failure->setAccessibleName(*failureMessage);
        layout->addWidget(m_failure);
    }
    // Without a possible repair m_allow stays null and onAllow is not kept, so users of
    // allowButton must test for null.
    if (repairable) {
        m_allow = new InkButton(tovrin::tr(QStringLiteral("networkAccessAllowAction")), std::move(onAllow), this);
        m_allow->setObjectName(QStringLiteral("networkAccessAllowButton"));
        m_allow->setFillColor(tokens.primary);
        m_allow->setContentColor(tokens.onPrimary);
        m_allow->setMinimumHeight(48);
        // The spinner takes the label's place and presses are ignored while the repair runs.
        m_allow->setLoading(repairing);
        layout->addWidget(m_allow);
    }
    // Created on every path, so there is a way on even when the block cannot be repaired. It gets
    // no loading state and can therefore be pressed while a repair runs.
    m_continue =
        new InkButton(tovrin::tr(QStringLiteral("networkAccessContinueWithoutSync")), std::move(onContinue), this);
    m_continue->setObjectName(QStringLiteral("networkAccessContinueLink"));
    m_continue->setFillColor(tokens.surface);
    m_continue->setContentColor(tokens.textPrimary);
    m_continue->setBorder(InkButtonBorder{tokens.border, 1});
    m_continue->setMinimumHeight(48);
    layout->addWidget(m_continue);
}

} // namespace tovrin
