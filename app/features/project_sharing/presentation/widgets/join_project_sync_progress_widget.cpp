/*
 * Shows a transfer's progress as a bar, a percentage and a table name. Three values are kept
 * apart: m_progress is what was last reported, m_highestTarget the furthest point the bar was sent
 * to, and m_shown where the bar stands now. setProgress stores a report, redraws and calls
 * applyTarget, which animates m_shown towards the new target; each animation step calls refresh.
 * Because refresh reads m_shown, the bar and the percentage move together.
 */
#include "features/project_sharing/presentation/widgets/join_project_sync_progress_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {
// QProgressBar counts in whole numbers; 1000 steps let it move by tenths of a percent.
constexpr int kSyncProgressBarSteps = 1000;

// The standard ease-out: a cubic Bézier through (0, 0) and (0.58, 1).
QEasingCurve syncProgressEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The first two points are control points that shape the curve. The third is its end, which
    // has to be (1, 1) for a complete easing curve.
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QLabel* syncProgressLabel(const QFont& font, const QColor& color, const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
} // namespace

JoinProjectSyncProgressWidget::JoinProjectSyncProgressWidget(qreal progress, std::optional<QString> tableName,
                                                             qint64 totalChunks, std::shared_ptr<Scheduler> scheduler,
                                                             QWidget* parent)
    : QWidget(parent), m_progress(progress), m_tableName(std::move(tableName)), m_totalChunks(totalChunks),
      m_animation(std::move(scheduler)) {
    setObjectName(QStringLiteral("JoinProjectSyncProgressWidget"));
    const AppColorTokens& tokens = widgetColorTokens(this);

    auto* icon = new CIcon(24, QStringLiteral("assets/icons/refresh-cw-05.svg"), tokens.primary, this);
    icon->setObjectName(QStringLiteral("joinProjectSyncIcon"));
    QLabel* heading =
        syncProgressLabel(Font().w700().s18().toFont(font()), tokens.textPrimary, QStringLiteral("syncingData"), this);
    heading->setText(tovrin::tr(QStringLiteral("syncingData")));
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    header->addWidget(icon);
    header->addWidget(heading, 1);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("joinProjectSyncBox"));
    box->setStyleSheet(QStringLiteral("QFrame#joinProjectSyncBox { background: %1; border: 1px solid %2; "
                                      "border-radius: 12px; }")
                           .arg(tokens.surfaceSubtle.name(), tokens.borderLight.name()));
    m_bar = new QProgressBar(box);
    m_bar->setObjectName(QStringLiteral("joinProjectSyncBar"));
    // The bar draws no text of its own, so the heading serves as its spoken name.
    m_bar->setAccessibleName(heading->text());
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                                        "QProgressBar::chunk { background: %2; border-radius: 4px; }")
                             .arg(tokens.borderLight.name(), tokens.primary.name()));
    m_status = syncProgressLabel(Font().w600().s14().toFont(font()), tokens.textPrimary,
                                 QStringLiteral("joinProjectSyncStatus"), box);
    m_table = syncProgressLabel(Font().w400().s13().toFont(font()), tokens.textSecondary,
                                QStringLiteral("joinProjectSyncTable"), box);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 16, 16, 16);
    boxLayout->setSpacing(10);
    boxLayout->addWidget(m_bar);
    boxLayout->addWidget(m_status);
    boxLayout->addWidget(m_table);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addLayout(header);
    layout->addWidget(box);

    // Comes after all labels exist, as it writes to them. It also comes before applyTarget, which
    // may return without drawing anything.
    refresh();
    applyTarget();
}

void JoinProjectSyncProgressWidget::setProgress(qreal progress, std::optional<QString> tableName, qint64 totalChunks) {
    // Compared before the members are overwritten. The chunk total counts as well, because it
    // decides the ceiling in targetFor; a new table name only needs the redraw.
    const bool retarget = progress != m_progress || totalChunks != m_totalChunks;
    m_progress = progress;
    m_tableName = std::move(tableName);
    m_totalChunks = totalChunks;
    refresh();
    if (retarget) {
        applyTarget();
    }
}

bool JoinProjectSyncProgressWidget::isIndeterminate() const {
    // Only an exact zero counts, so the first reported progress, however small, switches to a
    // percentage.
    return m_progress == 0.0;
}

// A finished transfer is full even when the total is unknown. Below that, a total under 1 holds
// the bar at kUnknownTotalCeiling, and a negative progress becomes 0.
qreal JoinProjectSyncProgressWidget::targetFor(qreal progress, qint64 totalChunks) {
    if (progress >= 1.0) {
        return 1.0;
    }
    return std::clamp(progress, 0.0, totalChunks < 1 ? kUnknownTotalCeiling : 1.0);
}

// Rounds down, so 0.999 gives 99, and 100 is not shown before the bar is practically full.
int JoinProjectSyncProgressWidget::percentFor(qreal value) {
    // A hair of tolerance keeps 0.47 (stored a little below) at 47.
    return static_cast<int>(std::floor(std::clamp(value, 0.0, 1.0) * 100.0 + 1e-9));
}

void JoinProjectSyncProgressWidget::applyTarget() {
    const qreal target = targetFor(m_progress, m_totalChunks);
    // The bar never turns back: after a target of 0.6, a report of 0.4 is stored but starts no
    // animation.
    if (target <= m_highestTarget) {
        return;
    }
    m_highestTarget = target;
    // Starts from where the bar stands, not from the last target, so a report in mid-animation
    // causes no jump. From 0.2 to 0.6, t = 0.5 gives 0.4.
    const qreal from = m_shown;
    m_animation.start(kAnimationDuration, syncProgressEaseOut(), [this, from, target](qreal t) {
        m_shown = from + (target - from) * t;
        refresh();
    });
}

void JoinProjectSyncProgressWidget::refresh() {
    if (isIndeterminate()) {
        // An empty range makes QProgressBar show its busy state.
        m_bar->setRange(0, 0);
        m_status->setText(tovrin::tr(QStringLiteral("preparingData")));
    } else {
        m_bar->setRange(0, kSyncProgressBarSteps);
        // The bar rounds to the nearest step while the percentage rounds down: 0.4567 sets the bar
        // to 457 and reads 45.
        m_bar->setValue(static_cast<int>(std::lround(m_shown * kSyncProgressBarSteps)));
        m_status->setText(tovrin::tr(QStringLiteral("percentComplete"),
                                     {{QStringLiteral("percent"), QString::number(percentFor(m_shown))}}));
    }
    // The general line also covers a missing or empty table name, so no sentence is shown with a
    // gap in it.
    if (isIndeterminate() || !m_tableName || m_tableName->isEmpty()) {
        m_table->setText(tovrin::tr(QStringLiteral("importingData")));
    } else {
        m_table->setText(tovrin::tr(QStringLiteral("importingTable"), {{QStringLiteral("tableName"), *m_tableName}}));
    }
    // Set last, so that it repeats the status text just chosen above.
    m_bar->setAccessibleDescription(m_status->text());
}

} // namespace tovrin
