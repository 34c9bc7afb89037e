/*
 * Turns a cause, a repair flag and a list of rule names into a fixed warning panel, built entirely
 * in the constructor. The cause is first mapped to translation keys, and whether there is a button
 * key decides if a button is created at all. The rule line exists only for a blocking rule with at
 * least one name, so the pointers to it and to the button can stay null. Nothing is updated
 * afterwards: a changed cause needs a new widget. Painting draws just the rounded background
 * behind the child widgets.
 */
#include "features/project_sharing/presentation/widgets/local_block_warning_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

namespace tovrin {

const QColor LocalBlockWarningWidget::kWarningColor = QColor(0xEF, 0x6C, 0x00);

// The repair flag counts only for firewallBlockRule, where it picks both the message and whether
// there is a button. A missing rule offers its fix whatever the flag says.
LocalBlockWarningWidget::CauseTexts LocalBlockWarningWidget::textsFor(LocalBlockCause cause, bool canRepair) {
    switch (cause) {
    case LocalBlockCause::firewallRuleMissing:
        return {QStringLiteral("inboundBlockedWarning"), QStringLiteral("inboundBlockedFixAction")};
    case LocalBlockCause::firewallBlockRule:
        if (canRepair) {
            return {QStringLiteral("inboundBlockedByRuleWarning"), QStringLiteral("inboundBlockedRemoveRuleAction")};
        }
        return {QStringLiteral("inboundBlockedByRuleNotRepairable"), std::nullopt};
    case LocalBlockCause::iosLocalNetworkDenied:
        return {QStringLiteral("localNetworkDeniedShareMessage"), QStringLiteral("goToSettings")};
    case LocalBlockCause::inboundSilence:
        return {QStringLiteral("inboundSilenceWarning"), std::nullopt};
    }
    // A cause with no case above gets the general inbound message and no button.
    return {QStringLiteral("inboundBlockedWarning"), std::nullopt};
}

// The set answers whether a name was seen while the list keeps the order: "B", "A", "B" gives "B",
// "A". Names are compared exactly, so "a" and "A" both stay.
QStringList LocalBlockWarningWidget::distinctRuleNames(const QStringList& rules) {
    QStringList names;
    QSet<QString> seen;
    for (const QString& rule : rules) {
        if (!seen.contains(rule)) {
            seen.insert(rule);
            names.append(rule);
        }
    }
    return names;
}

LocalBlockWarningWidget::LocalBlockWarningWidget(LocalBlockCause cause, bool canRepair, QStringList blockingRules,
                                                 std::function<void()> onAction, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("shareLocalBlockWarning"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    const CauseTexts texts = textsFor(cause, canRepair);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* shield = new CIcon(20, QStringLiteral("assets/icons/shield.svg"), kWarningColor, this);
    row->addWidget(shield, 0, Qt::AlignTop);

    auto* textColumn = new QVBoxLayout();
    textColumn->setSpacing(4);
    // Only the silence message takes a parameter, the minutes, filled in as "2".
    const QString message =
        cause == LocalBlockCause::inboundSilence
            ? tovrin::tr(texts.messageKey, {{QStringLiteral("minutes"), QString::number(kSilenceMinutes)}})
            : tovrin::tr(texts.messageKey);
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("shareLocalBlockMessage"));
    m_message->setWordWrap(true);
    m_message->setFont(Font().w500().s13().toFont(m_message->font()));
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_message->setPalette(palette);
    textColumn->addWidget(m_message);

    const QStringList names = distinctRuleNames(blockingRules);
    // Names passed with another cause are ignored. For a blocking rule they are listed even when
    // it cannot be repaired.
    if (cause == LocalBlockCause::firewallBlockRule && !names.isEmpty()) {
        m_rules = new QLabel(tovrin::tr(QStringLiteral("inboundBlockedRuleNames"),
                                        {{QStringLiteral("rules"), names.join(QStringLiteral(", "))}}),
                             this);
        m_rules->setObjectName(QStringLiteral("shareLocalBlockRuleNames"));
        m_rules->setWordWrap(true);
        m_rules->setFont(Font().w400().s12().toFont(m_rules->font()));
        QPalette secondary = m_rules->palette();
        secondary.setColor(QPalette::WindowText, tokens.textSecondary);
        m_rules->setPalette(secondary);
        textColumn->addWidget(m_rules);
    }
    row->addLayout(textColumn, 1);
    column->addLayout(row);

    // The callback is moved into the button; without an action key it is dropped and never runs.
    // The button goes into the outer column, so it sits below the shield and the texts.
    if (texts.actionKey) {
        m_action = new InkButton(tovrin::tr(*texts.actionKey), std::move(onAction), this);
        m_action->setObjectName(QStringLiteral("shareLocalBlockAction"));
        m_action->setFillColor(kWarningColor);
        m_action->setContentColor(tokens.onPrimary);
        column->addWidget(m_action);
    }
    setAccessibleName(message);
}

QString LocalBlockWarningWidget::messageText() const {
    return m_message->text();
}

QString LocalBlockWarningWidget::ruleNamesText() const {
    return m_rules != nullptr ? m_rules->text() : QString();
}

void LocalBlockWarningWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = kWarningColor;
    fill.setAlphaF(0.10);
    QColor border = kWarningColor;
    border.setAlphaF(0.45);
    QPainterPath path;
    // The pen is 1 wide and centred on the path, so half a pixel of inset keeps the whole border
    // inside the widget. At a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0
    // to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

} // namespace tovrin
