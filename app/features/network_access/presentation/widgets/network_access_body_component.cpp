/*
 * Lays out the whole gate page for one blocked state, as a centred column inside a scroll area.
 * The constructor reads the state once: messageKey and failureMessageKey pick the translation
 * keys, the cause card gets the status, and the actions widget gets the flags and both callbacks.
 * A later state needs a new component, since nothing here updates the labels.
 */
#include "features/network_access/presentation/widgets/network_access_body_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/network_access/presentation/widgets/network_access_actions_widget.h"
#include "features/network_access/presentation/widgets/network_access_cause_card_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// The warning icon, 48 px, on a faint disc of the error colour.
class NetworkAccessWarningDisc final : public QWidget {
public:
    explicit NetworkAccessWarningDisc(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("networkAccessIcon"));
        // The 48 px icon centred in 88 px leaves (88 - 48) / 2 = 20 px of disc on each side.
        setFixedSize(88, 88);
        setAccessibleName(tovrin::tr(QStringLiteral("networkAccessTitle")));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(
            new ScaledIcon(48, QStringLiteral("assets/icons/alert-triangle.svg"), widgetColorTokens(this).error, this),
            0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Works on a copy, so the lower alpha does not reach the shared tokens. The colour is read
        // at each paint, whereas the icon got its colour in the constructor.
        QColor disc = widgetColorTokens(this).error;
        disc.setAlphaF(0.1F);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The default pen would draw an outline round the disc.
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(rect());
    }
};

} // namespace

NetworkAccessBodyComponent::NetworkAccessBodyComponent(const NetworkAccessBlocked& state, std::function<void()> onAllow,
                                                       std::function<void()> onContinue, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("networkAccessBody"));
    // Lets the page follow the width of the viewport, which the column's stretches rely on;
    // content that is too tall scrolls.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    const AppColorTokens& tokens = widgetColorTokens(this);

    auto* page = new QWidget(this);
    page->setAutoFillBackground(true);
    // Changes one role in a copy of the page's palette, so the other colours stay as they are.
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, tokens.background);
    page->setPalette(palette);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(24, 32, 24, 32);
    outer->addStretch(1);

    auto* column = new QWidget(page);
    column->setObjectName(QStringLiteral("networkAccessColumn"));
    column->setMaximumWidth(kMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(new NetworkAccessWarningDisc(column), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    const QString title = tovrin::tr(QStringLiteral("networkAccessTitle"));
    m_title = styledLabel(title, Font().w700().s20().toFont(font()), tokens.textPrimary,
                          QStringLiteral("networkAccessTitle"), column);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setAccessibleName(title);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    const QString message = tovrin::tr(messageKey(state.status));
    m_message = styledLabel(message, Font().w400().s14().toFont(font()), tokens.textSecondary,
                            QStringLiteral("networkAccessMessage"), column);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setAccessibleName(message);
    layout->addWidget(m_message);

    // The card is created and added even without content, so m_causeCard is set in any case. Only
    // the 20 px gap above it depends on content, which avoids an extra gap under the message.
    m_causeCard = new NetworkAccessCauseCardWidget(state.status, column);
    if (NetworkAccessCauseCardWidget::hasContent(state.status)) {
        layout->addSpacing(20);
    }
    layout->addWidget(m_causeCard);
    layout->addSpacing(28);

    std::optional<QString> failure;
    // No key leaves failure empty, and the actions widget then shows no failure label.
    if (const std::optional<QString> key = failureMessageKey(state)) {
        failure = tovrin::tr(*key);
    }
    m_actions = new NetworkAccessActionsWidget(state.status.repairable, state.repairing, failure, std::move(onAllow),
                                               std::move(onContinue), column);
    layout->addWidget(m_actions);
    // Takes up spare height, so the content stays at the top of a tall window.
    layout->addStretch(1);

    // The column gets 100 of 102 parts of the width: of 408 px it takes 400 and each side 4,
    // unless kMaxWidth is smaller. Beyond that limit the two equal stretches share the rest and
    // keep the column centred.
    outer->addWidget(column, 100);
    outer->addStretch(1);
    // Comes last because QScrollArea expects the page to have its layout by then; it also takes
    // ownership of the page.
    setWidget(page);
}

// Picks the message by cause, and looks at repairable for a block rule only: with repairable false
// that gives networkAccessNotRepairableMessage. A status without a cause matches neither test and
// ends at the last message.
QString NetworkAccessBodyComponent::messageKey(const InboundAccessStatus& status) {
    if (status.cause == InboundBlockCause::firewallRuleMissing) {
        return QStringLiteral("networkAccessMissingRuleMessage");
    }
    if (status.cause == InboundBlockCause::firewallBlockRule) {
        return status.repairable ? QStringLiteral("networkAccessBlockRuleMessage")
                                 : QStringLiteral("networkAccessNotRepairableMessage");
    }
    return QStringLiteral("networkAccessBlockedElsewhereMessage");
}

// The failure mark is tested first, so uacDeclined on its own shows no text; it only chooses
// between the two messages after a failed repair.
std::optional<QString> NetworkAccessBodyComponent::failureMessageKey(const NetworkAccessBlocked& state) {
    if (!state.lastRepairFailed) {
        return std::nullopt;
    }
    return state.status.uacDeclined ? QStringLiteral("networkAccessUacDeclined")
                                    : QStringLiteral("networkAccessStillBlocked");
}

} // namespace tovrin
