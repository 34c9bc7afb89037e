/*
 * Draws the sync status row: a turning mark or a fixed icon, the status text and at most one of
 * two buttons. syncCardRowContentFor() maps a variant to plain row content, and render() applies
 * that content to child widgets that are made once in the constructor and afterwards only shown,
 * hidden or changed. The mark runs its animation only between its show and hide events, so
 * switching the row to an icon also stops it. The buttons share a base class that takes its
 * colours from wherever they are placed.
 */
#include "features/changelog_sync/presentation/widgets/sync_status_card_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace tovrin {

namespace {

using SyncCardKind = SyncStatusCardVariant::Kind;

enum class SyncCardLeading { indicator, icon };
// render() turns the tone into colours: normal keeps the primary text colour and leaves the icon
// untinted, while muted and error give text and icon the same colour.
enum class SyncCardTone { normal, muted, error };

// What one row shows, before it is laid out.
struct SyncCardRowContent {
    SyncCardLeading leading = SyncCardLeading::icon;
    QString icon;
    SyncCardTone tone = SyncCardTone::normal;
    QString key;
    TrArgs args;
    // Appended to the status text itself (the full stop after "sync failed").
    QString suffix;
    std::optional<QString> timeText;
};

SyncCardRowContent syncCardIndicatorRow(const char* key, TrArgs args = {}) {
    SyncCardRowContent row;
    row.leading = SyncCardLeading::indicator;
    row.key = QString::fromLatin1(key);
    row.args = std::move(args);
    return row;
}

SyncCardRowContent syncCardIconRow(const char* icon, const char* key, std::optional<QString> timeText = std::nullopt) {
    SyncCardRowContent row;
    row.icon = QString::fromLatin1(icon);
    row.key = QString::fromLatin1(key);
    row.timeText = std::move(timeText);
    return row;
}

// Chooses the mark, text key, arguments and tone for each kind. Rows with the indicator show no
// time; only the three paths that use the check icon pass one on.
SyncCardRowContent syncCardRowContentFor(const SyncStatusCardVariant& variant) {
    switch (variant.kind) {
    case SyncCardKind::connecting:
        return syncCardIndicatorRow("connectingStatus");
    case SyncCardKind::preparing:
        return syncCardIndicatorRow("preparingStatus");
    case SyncCardKind::applying:
        return syncCardIndicatorRow("applyingStatus");
    case SyncCardKind::syncing:
        return syncCardIndicatorRow("uploadingChanges", {{QStringLiteral("synced"), QString::number(variant.applied)},
                                                         {QStringLiteral("total"), QString::number(variant.total)}});
    case SyncCardKind::fileTransferring:
        return syncCardIndicatorRow(
            "uploadingFiles", {{QStringLiteral("percent"),
                                QString::number(SyncStatusCardWidget::filePercent(variant.applied, variant.total))}});
    case SyncCardKind::upToDate:
        return syncCardIconRow(SyncStatusCardWidget::kCheckIcon, "upToDate", variant.timeText);
    case SyncCardKind::filesPending:
        return syncCardIconRow(SyncStatusCardWidget::kCheckIcon, "syncFilesPending", variant.timeText);
    case SyncCardKind::waitingForPair: {
        SyncCardRowContent row = syncCardIconRow(SyncStatusCardWidget::kWaitingIcon, "waitingForPair");
        row.tone = SyncCardTone::muted;
        return row;
    }
    case SyncCardKind::error: {
        SyncCardRowContent row = syncCardIconRow(SyncStatusCardWidget::kWarningIcon, "syncFailedLower");
        row.tone = SyncCardTone::error;
        row.suffix = QStringLiteral(".");
        return row;
    }
    case SyncCardKind::unsynced: {
        SyncCardRowContent row = syncCardIconRow(SyncStatusCardWidget::kUnsyncedIcon, "unsyncedChanges");
        row.args = {{QStringLiteral("count"), QString::number(variant.count)}};
        return row;
    }
    case SyncCardKind::unknown:
        // While the count is not known yet, a known last sync time is worth more than a bare "unknown".
        if (variant.timeText) {
            return syncCardIconRow(SyncStatusCardWidget::kCheckIcon, "upToDate", variant.timeText);
        }
        return syncCardIndicatorRow("preparingStatus");
    }
    // Catches a kind with no case above; the row then shows the preparing text.
    return syncCardIndicatorRow("preparingStatus");
}

} // namespace

SyncStatusSyncingIndicator::SyncStatusSyncingIndicator(std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_turn(std::move(scheduler)) {
    setObjectName(QStringLiteral("syncStatusSyncingIndicator"));
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
}

// Starts one full turn and, when it ends, calls itself for the next, so the mark keeps turning
// until hideEvent() stops it.
void SyncStatusSyncingIndicator::startTurn() {
    m_turn.start(
        kTurn, QEasingCurve(QEasingCurve::Linear),
        [this](qreal value) {
            // A value of 0.25 puts the mark at 90 degrees; update() only asks for a repaint, which
            // paintEvent() does later with this angle.
            m_angle = 360.0 * value;
            update();
        },
        // One turn after another, for as long as the mark is shown.
        [this] {
            m_angle = 0;
            startTurn();
        });
}

void SyncStatusSyncingIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_turn.isRunning()) {
        startTurn();
    }
}

void SyncStatusSyncingIndicator::hideEvent(QHideEvent* event) {
    m_turn.stop();
    QWidget::hideEvent(event);
}

void SyncStatusSyncingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal half = kSize / 2.0;
    // QPainter rotates about its origin, so the origin is moved to the centre for the rotation and
    // back again; without that the mark would swing around its top left corner.
    painter.translate(half, half);
    painter.rotate(m_angle);
    painter.translate(-half, -half);
    SvgIconRenderer::paint(painter, QString::fromLatin1(kAsset), QRectF(0, 0, kSize, kSize),
                           widgetColorTokens(this).primary);
}

// One key serves three purposes: it is translated into the label, names the button and, with Text
// added, names the inner label, so syncNow gives syncNowText.
SyncStatusCardButton::SyncStatusCardButton(const QString& key, std::function<void()> onPressed, QWidget* parent)
    : InkButton(tovrin::tr(key), std::move(onPressed), parent) {
    setObjectName(key);
    setAccessibleName(label());
    // A small button in the one-line card: its own smaller text instead of the standard label.
    m_text = new QLabel(label(), this);
    m_text->setObjectName(key + QStringLiteral("Text"));
    m_text->setFont(Font().s13().w600().toFont(m_text->font()));
    m_text->setAlignment(Qt::AlignCenter);
    setChild(m_text);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Pressed by assistive technology it acts at once, as a click does.
    AccessibleSemantics::set(this, QAccessible::PushButton,
                             {{QAccessibleActionInterface::pressAction(), [this] { click(); }}});
    applyColors();
}

void SyncStatusCardButton::changeEvent(QEvent* event) {
    InkButton::changeEvent(event);
    // The card takes its buttons in after they are built; the colours follow the theme of where they land.
    if (event->type() == QEvent::ParentChange) {
        applyColors();
    }
}

void SyncStatusCardButton::applyColors() {
    const AppColorTokens& colors = widgetColorTokens(this);
    setFillColor(colors.surface);
    setContentColor(colors.textPrimary);
    setBorder(InkButtonBorder{colors.border, 1});
    if (m_text != nullptr) {
        QPalette palette = m_text->palette();
        palette.setColor(QPalette::WindowText, colors.textPrimary);
        m_text->setPalette(palette);
    }
}

SyncNowButton::SyncNowButton(std::function<void()> onPressed, QWidget* parent)
    : SyncStatusCardButton(QStringLiteral("syncNow"), std::move(onPressed), parent) {}

SyncStatusViewDetailsButton::SyncStatusViewDetailsButton(std::function<void()> onPressed, QWidget* parent)
    : SyncStatusCardButton(QStringLiteral("viewDetails"), std::move(onPressed), parent) {}

// With a total below 1 the answer is 0 and the division is skipped. Otherwise llround() rounds to
// the nearest whole percent, with positive halves going up: 1 of 3 gives 33, 2 of 3 gives 67, and
// 1 of 8, which is 12.5, gives 13.
qint64 SyncStatusCardWidget::filePercent(qint64 applied, qint64 total) {
    if (total < 1) {
        return 0;
    }
    return std::llround(static_cast<double>(applied) * 100.0 / static_cast<double>(total));
}

// Whether a sync callback was given is noted in the initialiser list, before the function is moved
// into the button and can no longer be asked.
SyncStatusCardWidget::SyncStatusCardWidget(const SyncStatusCardVariant& variant, std::function<void()> onSyncNow,
                                           std::function<void()> onViewDetails, std::shared_ptr<Scheduler> scheduler,
                                           QWidget* parent)
    : QWidget(parent), m_variant(variant), m_offersSyncNowCallback(static_cast<bool>(onSyncNow)) {
    setObjectName(QStringLiteral("syncStatusRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_indicator = new SyncStatusSyncingIndicator(std::move(scheduler), this);
    row->addWidget(m_indicator, 0, Qt::AlignVCenter);
    m_icon = new CIcon(kIconSize, QString::fromLatin1(kCheckIcon), std::nullopt, this);
    m_icon->setObjectName(QStringLiteral("syncStatusIcon"));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::RichText);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_label->setFont(Font().s14().w500().toFont(m_label->font()));
    row->addWidget(m_label, 1, Qt::AlignVCenter);
    m_syncNow = new SyncNowButton(std::move(onSyncNow), this);
    row->addWidget(m_syncNow, 0, Qt::AlignVCenter);
    m_viewDetails = new SyncStatusViewDetailsButton(std::move(onViewDetails), this);
    row->addWidget(m_viewDetails, 0, Qt::AlignVCenter);
    render();
}

// Returns null while the indicator stands in its place. isHidden() reports what render() set and,
// unlike isVisible(), does not depend on the row itself being on screen; the three getters below
// work the same way.
CIcon* SyncStatusCardWidget::icon() const {
    return m_icon->isHidden() ? nullptr : m_icon;
}

SyncStatusSyncingIndicator* SyncStatusCardWidget::indicator() const {
    return m_indicator->isHidden() ? nullptr : m_indicator;
}

SyncNowButton* SyncStatusCardWidget::syncNowButton() const {
    return m_syncNow->isHidden() ? nullptr : m_syncNow;
}

SyncStatusViewDetailsButton* SyncStatusCardWidget::viewDetailsButton() const {
    return m_viewDetails->isHidden() ? nullptr : m_viewDetails;
}

// The card's refresh calls this every 10 seconds; an equal variant leaves the texts and the
// palette untouched.
void SyncStatusCardWidget::setVariant(const SyncStatusCardVariant& variant) {
    if (variant == m_variant) {
        return;
    }
    m_variant = variant;
    render();
}

void SyncStatusCardWidget::render() {
    const SyncCardRowContent content = syncCardRowContentFor(m_variant);
    const AppColorTokens& colors = widgetColorTokens(this);
    QColor textColor = colors.textPrimary;
    // Stays empty for the normal tone and is passed on that way too, replacing the tint an earlier
    // muted or error row may have set.
    std::optional<QColor> iconTint;
    if (content.tone == SyncCardTone::muted) {
        textColor = colors.textSecondary;
        iconTint = colors.textSecondary;
    } else if (content.tone == SyncCardTone::error) {
        textColor = colors.error;
        iconTint = colors.error;
    }
    const bool turning = content.leading == SyncCardLeading::indicator;
    m_indicator->setVisible(turning);
    m_icon->setVisible(!turning);
    if (!turning) {
        m_icon->setAssetPath(content.icon);
        m_icon->setTint(iconTint);
    }

    m_textKey = content.key;
    const QString status = tovrin::tr(content.key, content.args) + content.suffix;
    m_text = status;
    // The label takes rich text, so the translated text with its arguments is escaped first; a <
    // or & in it would otherwise be read as markup. m_text keeps the unescaped form for accessible
    // names and descriptions.
    QString html = status.toHtmlEscaped();
    if (content.timeText) {
        // For a status of Done and a time of 5 minutes ago, m_text becomes Done (5 minutes ago),
        // and in the label only the bracketed part, with its leading space, is italic.
        const QString bracketed = QStringLiteral(" (") + *content.timeText + QStringLiteral(")");
        m_text += bracketed;
        html += QStringLiteral("<i>") + bracketed.toHtmlEscaped() + QStringLiteral("</i>");
    }
    // The object name is the text key, so it changes with the status; a lookup by name must use
    // the key of the current one.
    m_label->setObjectName(content.key);
    m_label->setText(html);
    m_label->setAccessibleName(m_text);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, textColor);
    m_label->setPalette(palette);

    const bool unsynced = m_variant.kind == SyncCardKind::unsynced;
    // Three conditions must hold: the kind is unsynced, the variant offers syncing now and a
    // callback was given. If the kind is unsynced but one of the others fails, the row shows no
    // button, since the details button is hidden for that kind.
    m_syncNow->setVisible(unsynced && m_variant.offersSyncNow && m_offersSyncNowCallback);
    m_viewDetails->setVisible(!unsynced);
    // The status is read with whichever button has the keyboard.
    m_syncNow->setAccessibleDescription(m_text);
    m_viewDetails->setAccessibleDescription(m_text);
}

} // namespace tovrin
