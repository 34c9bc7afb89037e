/*
 * Shows a running transfer as a turning icon, a title and a box whose bar and percentage move
 * together. The counts enter through the constructor or setProgress, become a share from 0 to 1 in
 * progressValue and go to a SmoothProgress as its value. Its callback, showAnimated, hands each
 * animated value to both the bar and the label, so the two stay in step. The icon has an animation
 * of its own that depends on being visible and not on the transfer.
 */
#include "features/project_sharing/presentation/widgets/flow_dialog_syncing_step_widget.h"

#include "core/presentation/state/scheduled_animation.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"
#include "features/project_sharing/presentation/widgets/smooth_progress.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// The refresh icon, turning once per turn for as long as it is shown.
class FlowDialogTurningIcon final : public QWidget {
public:
    FlowDialogTurningIcon(int size, QColor tint, QWidget* parent) : QWidget(parent), m_size(size), m_tint(tint) {
        setObjectName(QStringLiteral("syncingStepRefreshIcon"));
        setFixedSize(size, size);
    }
    // The callbacks of a running turn capture this, so the turn is stopped before the icon goes
    // away.
    ~FlowDialogTurningIcon() override { m_turn.stop(); }

    qreal angle() const { return m_angle; }
    bool isTurning() const { return m_turn.isRunning(); }

protected:
    // Turning follows visibility: showing the icon starts a turn and hideEvent stops it, so a
    // hidden icon requests no repaints.
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        startTurn();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        m_turn.stop();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the centre, the rotation is applied and the origin moves back, so
        // the icon turns about its own middle; with the rotation alone it would swing around the
        // top left corner.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        painter.translate(-width() / 2.0, -height() / 2.0);
        const qreal ratio = devicePixelRatioF();
        const QPixmap pixmap = SvgIconRenderer::pixmap(QString::fromLatin1(FlowDialogSyncingStepWidget::kRefreshIcon),
                                                       m_size, m_tint, ratio);
        // The pixmap's size counts device pixels, so it is divided by its ratio to get the size in
        // widget coordinates: 80 pixels at a ratio of 2 are drawn 40 wide. A ratio that is not
        // positive counts as 1, which avoids a division by zero.
        const QSizeF drawn = QSizeF(pixmap.size()) / (pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1);
        painter.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), pixmap);
    }

private:
    void startTurn() {
        m_turn.start(
            FlowDialogSyncingStepWidget::kTurn, QEasingCurve(QEasingCurve::Linear),
            [this](qreal progress) {
                // A progress of 0.25 gives 90 degrees. 0 and 360 degrees look the same, and the
                // linear curve keeps the speed even, so the join between two turns does not show.
                m_angle = 360.0 * progress;
                update();
            },
            [this] {
                // Without end: the next turn starts where this one finished.
                if (isVisible()) {
                    // An icon that is no longer visible when its turn ends does not go on; the
                    // next showEvent starts it again.
                    startTurn();
                }
            });
    }

    int m_size;
    QColor m_tint;
    qreal m_angle = 0;
    ScheduledAnimation m_turn;
};

// The 4-high rounded bar in the success colour.
class FlowDialogProgressBar final : public QWidget {
public:
    explicit FlowDialogProgressBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("syncingStepBar"));
        setFixedHeight(FlowDialogSyncingStepWidget::kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    qreal value() const { return m_value; }
    void setValue(qreal value) {
        // Painting multiplies the width by this value, so the limit keeps the fill within the
        // track.
        m_value = std::clamp<qreal>(value, 0, 1);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half the height makes the ends full half circles: a height of 4 gives a radius of 2.
        const qreal radius = height() / 2.0;
        const QColor track = widgetColorTokens(this).borderLight;
        painter.setPen(Qt::NoPen);
        painter.setBrush(track);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // At 0 only the track is drawn. At 0.25 a bar 200 wide gets a fill 50 wide, painted over
        // the track from the left.
        if (m_value > 0) {
            painter.setBrush(SharingStepStyle::success());
            painter.drawRoundedRect(QRectF(0, 0, width() * m_value, height()), radius, radius);
        }
    }

private:
    qreal m_value = 0;
};

} // namespace

// A total of zero or below gives 0, so there is no division by zero. Both counts are converted
// before dividing, because whole-number division would stay at 0 until the end. 3 of 4 gives 0.75,
// 5 of 4 is limited to 1, and a negative count gives 0.
qreal FlowDialogSyncingStepWidget::progressValue(qint64 processed, qint64 total) {
    if (total < 1) {
        return 0;
    }
    return std::clamp(static_cast<qreal>(processed) / static_cast<qreal>(total), qreal(0), qreal(1));
}

// NaN has no whole number to round to, so it is caught first. 0.456 gives 46 and 1.2 is limited to
// 100; 0.996 already rounds to 100, a little before the end is reached.
int FlowDialogSyncingStepWidget::percentFor(qreal animated) {
    if (std::isnan(animated)) {
        return 0;
    }
    return std::clamp(static_cast<int>(std::lround(animated * 100)), 0, 100);
}

FlowDialogSyncingStepWidget::FlowDialogSyncingStepWidget(qint64 processed, qint64 total, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FlowDialogSyncingStepWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_icon = new FlowDialogTurningIcon(40, widgetColorTokens(parent).primary, this);
    auto* title = SharingStepStyle::label(QStringLiteral("syncingData"), tovrin::tr(QStringLiteral("syncingData")),
                                          Font().w600().s18(), this);

    QFrame* box = SharingStepStyle::infoBox(QStringLiteral("syncingStepBox"), this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->setSpacing(8);
    boxLayout->addWidget(SharingStepStyle::label(QStringLiteral("importingMediaData"),
                                                 tovrin::tr(QStringLiteral("importingMediaData")), Font().w600().s14(),
                                                 box));
    // The bar's class is local to this source file, so the header can only hold it as a QWidget.
    // The casts in barValue and showAnimated rely on m_bar pointing to this class.
    auto* bar = new FlowDialogProgressBar(box);
    m_bar = bar;
    boxLayout->addWidget(bar);
    auto* percentRow = new QHBoxLayout;
    percentRow->setSpacing(6);
    // This stretch and the one after the label keep the check icon and the percentage together in
    // the middle of the row.
    percentRow->addStretch(1);
    auto* check =
        new ScaledIcon(14, QString::fromLatin1(FoundStepContentWidget::kCheckIcon), SharingStepStyle::success(), box);
    check->setFixedSize(14, 14);
    percentRow->addWidget(check);
    // The label starts without text; showAnimated writes the translated percentage into it.
    m_percent =
        SharingStepStyle::label(QStringLiteral("percentComplete"), QString(), Font().w400().s13(), box, true, false);
    m_percent->setAccessibleName(QStringLiteral("percentComplete"));
    percentRow->addWidget(m_percent);
    percentRow->addStretch(1);
    boxLayout->addLayout(percentRow);

    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(box);

    // The callback writes to m_bar and m_percent, so this is created after both have been set.
    m_progress = new SmoothProgress(
        progressValue(processed, total), [this](qreal animated) { showAnimated(animated); }, kProgressDuration,
        SharingAnimationConstants::easeOut(), this);
}

FlowDialogSyncingStepWidget::~FlowDialogSyncingStepWidget() = default;

// Only the new value is handed over here. The bar and the label are not touched directly; they
// change when the callback runs.
void FlowDialogSyncingStepWidget::setProgress(qint64 processed, qint64 total) {
    m_progress->setValue(progressValue(processed, total));
}

qreal FlowDialogSyncingStepWidget::barValue() const {
    return static_cast<FlowDialogProgressBar*>(m_bar)->value();
}

// The bar takes the exact value while the text takes the rounded one: at 0.504 the fill covers
// 50.4 % and the label says 50. The accessible name is renewed with the text, so assistive
// technology gets the same number.
void FlowDialogSyncingStepWidget::showAnimated(qreal animated) {
    static_cast<FlowDialogProgressBar*>(m_bar)->setValue(animated);
    const QString text = tovrin::tr(QStringLiteral("percentComplete"),
                                    {{QStringLiteral("percent"), QString::number(percentFor(animated))}});
    m_percent->setText(text);
    m_percent->setAccessibleName(text);
}

} // namespace tovrin
