/*
 * Builds and paints the card that lists what stands behind a block. The constructor turns the
 * status into up to three labels in a fixed order (blocking rules, other firewalls, program path)
 * and hides the card when there is nothing to list. The status is read only there, so a changed
 * status needs a new card. Painting draws just the rounded background and border; the labels are
 * child widgets that draw themselves.
 */
#include "features/network_access/presentation/widgets/network_access_cause_card_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Works on a copy because removeDuplicates edits in place. The first occurrence keeps its
// position: "A", "B", "A" becomes "A, B".
QString causeCardDistinctJoined(const QStringList& names) {
    QStringList distinct = names;
    distinct.removeDuplicates();
    return distinct.join(QStringLiteral(", "));
}

// An empty path counts as none. The constructor and hasContent share this test, so they agree on
// whether there is a path line.
bool causeCardHasProgramPath(const InboundAccessStatus& status) {
    return status.programPath && !status.programPath->isEmpty();
}

} // namespace

NetworkAccessCauseCardWidget::NetworkAccessCauseCardWidget(const InboundAccessStatus& status, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("networkAccessCauseCard"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    const QFont font = Font().w400().s13().toFont(this->font());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(0);
    // Captures by reference, which holds because it is only called within this constructor. The
    // layout decides the order on screen, so the calls below set it.
    const auto line = [&](const QString& text, const QString& name) {
        QLabel* label = styledLabel(text, font, tokens.textSecondary, name, this);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAccessibleName(text);
        layout->addWidget(label);
        return label;
    };
    if (!status.blockingRules.isEmpty()) {
        m_rules = line(tovrin::tr(QStringLiteral("inboundBlockedRuleNames"),
                                  {{QStringLiteral("rules"), causeCardDistinctJoined(status.blockingRules)}}),
                       QStringLiteral("inboundBlockedRuleNames"));
    }
    if (!status.thirdPartyFirewalls.isEmpty()) {
        if (m_rules != nullptr) {
            layout->addSpacing(6);
        }
        m_thirdParty =
            line(tovrin::tr(QStringLiteral("networkAccessThirdParty"),
                            {{QStringLiteral("products"), causeCardDistinctJoined(status.thirdPartyFirewalls)}}),
                 QStringLiteral("networkAccessThirdParty"));
    }
    if (causeCardHasProgramPath(status)) {
        layout->addSpacing(6);
        m_programPath = line(
            tovrin::tr(QStringLiteral("networkAccessProgramPath"), {{QStringLiteral("path"), *status.programPath}}),
            QStringLiteral("networkAccessProgramPath"));
    }
    // An explicit hide survives the parent being shown, so an empty card stays out of sight.
    setVisible(hasContent(status));
}

bool NetworkAccessCauseCardWidget::hasContent(const InboundAccessStatus& status) {
    return !status.blockingRules.isEmpty() || !status.thirdPartyFirewalls.isEmpty() || causeCardHasProgramPath(status);
}

void NetworkAccessCauseCardWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset keeps the 1-wide border inside the widget: at width 100 the path runs
    // from 0.5 to 99.5, and the stroke covers 0 to 1 and 99 to 100.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(card, tokens.surfaceSubtle);
    painter.setPen(QPen(tokens.borderLight, 1));
    painter.drawPath(card);
}

} // namespace tovrin
