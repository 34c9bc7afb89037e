#pragma once

#include "core/domain/entities/peer.h"
#include "core/presentation/state/scheduled_animation.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <memory>

namespace tovrin {

class CIcon;
class Scheduler;

// The 24 × 24 icon of a peer's device kind: a phone, a laptop, or a tablet when the kind is unknown.
class SyncedDevicePlatformIconWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 24;

    explicit SyncedDevicePlatformIconWidget(PeerPlatform platform, QWidget* parent = nullptr);

    PeerPlatform platform() const { return m_platform; }
    CIcon* icon() const { return m_icon; }

    static QString assetFor(PeerPlatform platform);

private:
    PeerPlatform m_platform;
    CIcon* m_icon = nullptr;
};

// Four bars, aligned at the bottom, filled up to the level of a peer's measured network quality: red
// for one bar, amber for two, green for three and four. A change of level fades over 200 ms.
class NetworkQualityIndicatorWidget final : public QWidget {
    Q_OBJECT
public:
    struct BarMetrics {
        qreal width;
        qreal firstHeight;
        qreal addedHeight;
        qreal gap;
        qreal radius;
    };

    static constexpr int kBars = 4;
    static constexpr std::chrono::milliseconds kTransition{200};
    static const QColor kRed;
    static const QColor kAmber;
    static const QColor kGreen;

    // `isOnline` is carried for the callers; the drawing does not use it. Null scheduler: the registered one.
    NetworkQualityIndicatorWidget(double quality, bool isOnline, NetworkQualitySize size, QWidget* parent = nullptr,
                                  std::shared_ptr<Scheduler> scheduler = nullptr);

    // 4 from 0.75, 3 from 0.5, 2 from 0.25, else 1 (also for a quality that is not a number).
    static int levelFor(double quality);
    static QColor colorForLevel(int level);
    static BarMetrics metricsFor(NetworkQualitySize size);

    double quality() const { return m_quality; }
    bool isOnline() const { return m_isOnline; }
    NetworkQualitySize size() const { return m_size; }
    int level() const { return levelFor(m_quality); }
    void setQuality(double quality);
    // The colour each bar is drawn in now, left to right.
    QList<QColor> barColors() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> targetColors() const;

    double m_quality;
    bool m_isOnline;
    NetworkQualitySize m_size;
    QList<QColor> m_from;
    QList<QColor> m_shown;
    ScheduledAnimation m_transition;
};

// The device list with nobody in it: an icon, "noDevicesFound" and the hint to share a Wi-Fi network.
class SyncedDevicesEmptyWidget final : public QWidget {
    Q_OBJECT
public:
    explicit SyncedDevicesEmptyWidget(QWidget* parent = nullptr);
};

} // namespace tovrin
