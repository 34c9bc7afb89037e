/*
 * Draws the small visual parts of a peer list: a platform icon, a bar meter for network quality
 * and a placeholder for an empty list. The icon and the placeholder are built once from child
 * widgets. The meter paints itself from m_shown, the colours now on screen, while targetColors()
 * works out where they should end up. A quality change moves m_shown towards those targets step by
 * step and asks for a repaint each time.
 */
#include "features/lan_discovery/presentation/widgets/peer_list_indicators.h"

#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace tovrin {

namespace {

// Linear mix of each channel, alpha included: t = 0 gives `from`, t = 1 gives `to`, and a channel
// going from 0.2 to 0.6 is 0.4 at t = 0.5.
QColor mixedColor(const QColor& from, const QColor& to, qreal t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
                            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

} // namespace

SyncedDevicePlatformIconWidget::SyncedDevicePlatformIconWidget(PeerPlatform platform, QWidget* parent)
    : QWidget(parent), m_platform(platform) {
    setObjectName(QStringLiteral("syncedDevicePlatformIcon"));
    // Keeps what follows the first dot, so "a.b" is read out as "b"; a text without a dot would
    // leave the name empty.
    setAccessibleName(toString(platform).section(QLatin1Char('.'), 1));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_icon = new CIcon(kSize, assetFor(platform), widgetColorTokens(this).textSecondary, this);
    layout->addWidget(m_icon);
    setFixedSize(kSize, kSize);
}

QString SyncedDevicePlatformIconWidget::assetFor(PeerPlatform platform) {
    switch (platform) {
    case PeerPlatform::iOS:
    case PeerPlatform::android:
        return QStringLiteral("assets/icons/phone-01.svg");
    case PeerPlatform::windows:
    case PeerPlatform::macOS:
    case PeerPlatform::linux:
        return QStringLiteral("assets/icons/laptop-02.svg");
    // Leaves the switch for the tablet icon, which is also the fallback for a value outside the
    // enum.
    case PeerPlatform::unknown:
        break;
    }
    return QStringLiteral("assets/icons/tablet-02.svg");
}

const QColor NetworkQualityIndicatorWidget::kRed = QColor(0xDE, 0x48, 0x48);
const QColor NetworkQualityIndicatorWidget::kAmber = QColor(0xF1, 0xC1, 0x28);
const QColor NetworkQualityIndicatorWidget::kGreen = QColor(0x84, 0xAB, 0x54);

NetworkQualityIndicatorWidget::NetworkQualityIndicatorWidget(double quality, bool isOnline, NetworkQualitySize size,
                                                             QWidget* parent, std::shared_ptr<Scheduler> scheduler)
    : QWidget(parent), m_quality(quality), m_isOnline(isOnline), m_size(size),
      m_transition(ScheduledAnimation::schedulerOr(std::move(scheduler))) {
    setObjectName(QStringLiteral("networkQualityIndicator"));
    // Starting at the targets makes the first paint show the final colours with no transition.
    m_shown = targetColors();
    setAccessibleName(QStringLiteral("Network quality %1 of %2").arg(level()).arg(kBars));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Lower bounds are inclusive: 0.5 gives 3 and 0.49 gives 2. Values below 0 give 1 and values above
// 1 give 4, so the result stays within 1 to 4. NaN counts as the lowest level.
int NetworkQualityIndicatorWidget::levelFor(double quality) {
    if (std::isnan(quality)) {
        return 1;
    }
    if (quality >= 0.75) {
        return 4;
    }
    if (quality >= 0.5) {
        return 3;
    }
    if (quality >= 0.25) {
        return 2;
    }
    return 1;
}

// Levels 3 and 4 share green, so only the number of filled bars tells them apart.
QColor NetworkQualityIndicatorWidget::colorForLevel(int level) {
    if (level <= 1) {
        return kRed;
    }
    return level == 2 ? kAmber : kGreen;
}

NetworkQualityIndicatorWidget::BarMetrics NetworkQualityIndicatorWidget::metricsFor(NetworkQualitySize size) {
    switch (size) {
    case NetworkQualitySize::small:
        return {2, 3, 3, 1, 0.5};
    case NetworkQualitySize::medium:
        return {4, 6, 4, 2, 1.5};
    case NetworkQualitySize::large:
        return {6, 8, 6, 3, 2};
    }
    // A value outside the enum gets the small metrics.
    return {2, 3, 3, 1, 0.5};
}

QList<QColor> NetworkQualityIndicatorWidget::targetColors() const {
    const int filled = level();
    const QColor color = colorForLevel(filled);
    const QColor muted = widgetColorTokens(this).controlInactive;
    QList<QColor> colors;
    for (int i = 0; i < kBars; ++i) {
        // Bars fill from the left: at level 2 the first two are amber and the rest muted.
        colors.append(i < filled ? color : muted);
    }
    return colors;
}

// The old and new targets are compared, not the colours on screen. A change that leaves the
// targets equal, such as 0.55 to 0.6 within level 3, starts no transition and leaves a running one
// alone.
void NetworkQualityIndicatorWidget::setQuality(double quality) {
    const QList<QColor> before = targetColors();
    m_quality = quality;
    setAccessibleName(QStringLiteral("Network quality %1 of %2").arg(level()).arg(kBars));
    const QList<QColor> after = targetColors();
    if (after == before) {
        return;
    }
    // Starting from the colours on screen rather than from `before` avoids a jump when the quality
    // changes in the middle of a transition.
    m_from = m_shown;
    m_transition.start(
        kTransition, QEasingCurve(QEasingCurve::Linear),
        [this, after](qreal t) {
            for (int i = 0; i < kBars; ++i) {
                m_shown[i] = mixedColor(m_from.at(i), after.at(i), t);
            }
            update();
        },
        [this, after] {
            // Ends on the exact targets, whatever rounding the last mixed step left.
            m_shown = after;
            update();
        });
}

QList<QColor> NetworkQualityIndicatorWidget::barColors() const {
    return m_shown;
}

QSize NetworkQualityIndicatorWidget::sizeHint() const {
    const BarMetrics metrics = metricsFor(m_size);
    // There is one gap fewer than there are bars, as none follows the last.
    const qreal width = kBars * metrics.width + (kBars - 1) * metrics.gap;
    const qreal height = metrics.firstHeight + (kBars - 1) * metrics.addedHeight;
    // Rounded up, so that a fractional size doesn't cut off the edge of a bar.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void NetworkQualityIndicatorWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const BarMetrics metrics = metricsFor(m_size);
    const qreal bottom = height();
    qreal x = 0;
    for (int i = 0; i < kBars; ++i) {
        const qreal barHeight = metrics.firstHeight + i * metrics.addedHeight;
        QPainterPath bar;
        // y grows downwards, so subtracting the bar height makes all bars stand on the bottom
        // edge: with a widget 10 high, a bar of 4 starts at y = 6.
        bar.addRoundedRect(QRectF(x, bottom - barHeight, metrics.width, barHeight), metrics.radius, metrics.radius);
        // Reads m_shown and not the targets, which is what makes the steps of a transition
        // visible.
        painter.fillPath(bar, m_shown.at(i));
        x += metrics.width + metrics.gap;
    }
}

SyncedDevicesEmptyWidget::SyncedDevicesEmptyWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("syncedDevicesEmpty"));
    const QColor muted = widgetColorTokens(this).textSecondary;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    // With no automatic spacing, the gaps between icon, title and hint are just the explicit 16
    // and 8 below.
    column->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // centred vertically.
    column->addStretch(1);
    auto* icon = new CIcon(48, QStringLiteral("assets/icons/devices.svg"), muted, this);
    icon->setObjectName(QStringLiteral("syncedDevicesEmptyIcon"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // A copy of the widget's own font, so family and style carry over and only size and weight
    // change.
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    // Qualified because a plain tr() inside a QWidget member would find QObject's static tr().
    QLabel* title = styledLabel(tovrin::tr(QStringLiteral("noDevicesFound")), titleFont, muted,
                                QStringLiteral("noDevicesFound"), this);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);
    QFont hintFont = font();
    hintFont.setPixelSize(12);
    QLabel* hint =
        styledLabel(tovrin::tr(QStringLiteral("sameWifiHint")), hintFont, muted, QStringLiteral("sameWifiHint"), this);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    column->addStretch(1);
}

} // namespace tovrin
