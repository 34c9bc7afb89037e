#pragma once

#include "core/presentation/state/scheduled_animation.h"
#include "features/node_info/domain/entities/event_attachment.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace tovrin {

class CarouselArrowButton;
class FileImageCache;
class ImageStorageService;
class Scheduler;

// The photos of an event as a horizontal strip, 8 apart, 500 high on a desktop and 200 otherwise; each
// photo is drawn at the strip's height in its own aspect ratio with rounded corners, decoded at that
// height and only once it comes near the visible part. On a desktop with two photos or more, round
// arrows over the strip scroll it back or on by 0.8 of its visible width. A tap on a photo reports its
// index.
class EventPhotosCarousel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDesktopHeight = 500;
    static constexpr int kHeight = 200;
    static constexpr int kSpacing = 8;
    static constexpr int kCornerRadius = 12;
    static constexpr int kArrowInset = 8;
    static constexpr qreal kScrollFraction = 0.8;
    static constexpr std::chrono::milliseconds kScrollDuration{300};

    using PhotoTapped = std::function<void(int index)>;

    // Null scheduler: the registered one. Null cache: the registered one, if any.
    EventPhotosCarousel(QList<EventAttachment> photos, std::shared_ptr<ImageStorageService> storage, bool isCut,
                        PhotoTapped onTap, QWidget* parent = nullptr, std::shared_ptr<Scheduler> scheduler = nullptr,
                        std::shared_ptr<FileImageCache> cache = nullptr);

    const QList<EventAttachment>& photos() const { return m_photos; }
    bool isCut() const { return m_isCut; }
    int carouselHeight() const;
    bool canScrollLeft() const { return m_canScrollLeft; }
    bool canScrollRight() const { return m_canScrollRight; }
    QScrollArea* strip() const { return m_strip; }
    // The photo views in order; each is named "eventPhoto_<index>".
    QList<QWidget*> photoViews() const;
    CarouselArrowButton* leftArrow() const { return m_leftArrow; }
    CarouselArrowButton* rightArrow() const { return m_rightArrow; }

    // Scrolls back (-1) or on (+1) by 0.8 of the visible width, clamped to the strip, animated over
    // 300 ms.
    void scrollBy(int direction);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onScrolled();
    void placeArrows();
    void loadNearPhotos();

    QList<EventAttachment> m_photos;
    std::shared_ptr<ImageStorageService> m_storage;
    bool m_isCut;
    PhotoTapped m_onTap;
    std::shared_ptr<FileImageCache> m_cache;
    QScrollArea* m_strip = nullptr;
    QList<QPointer<QWidget>> m_views;
    CarouselArrowButton* m_leftArrow = nullptr;
    CarouselArrowButton* m_rightArrow = nullptr;
    bool m_canScrollLeft = false;
    bool m_canScrollRight = true;
    ScheduledAnimation m_scroll;
};

} // namespace tovrin
