#pragma once

#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/presentation/state/pending_attachment.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;

namespace tovrin {

class CIcon;
class CarouselArrowButton;
class EventFormCubit;
class FileImageCache;
class ImageStorageService;

// A plain-text label of the event form in the given colour, pixel size and weight.
QLabel* eventFormLabel(const QString& text, const QColor& color, int pixelSize, bool bold, QWidget* parent);

// One photo or file of the event form: a 58 × 58 rounded tile (a spinner while copying, the photo
// cropped to fill, or a file icon over the name cut to six characters) with a remove badge over its
// top right corner. A tap runs the tap action except while loading; the badge removes also then. From the
// keyboard it is one stop: Enter or Space runs the tap action, Delete removes it; assistive technology
// presses it as a tap.
class EventFormAttachmentThumbnailWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTileSize = 58;
    static constexpr int kBadgeSize = 18;
    static constexpr int kNameLength = 6;

    struct Inputs {
        // Absolute, or relative to the storage folder (resolved through the storage).
        QString path;
        QString name;
        bool isPhoto = false;
        bool isLoading = false;
        std::function<void()> onRemove;
        std::function<void()> onTap;
        std::shared_ptr<ImageStorageService> storage;
        std::shared_ptr<FileImageCache> cache;
    };

    explicit EventFormAttachmentThumbnailWidget(Inputs inputs, QWidget* parent = nullptr);

    // The name as the tile shows it: at most six characters, then "…" when it was longer.
    static QString shortName(const QString& name);

    QWidget* tile() const { return m_tile; }
    QWidget* removeBadge() const { return m_removeBadge; }
    // Null unless a file is shown.
    QLabel* nameLabel() const { return m_nameLabel; }
    bool isLoading() const { return m_inputs.isLoading; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void tap();
    void styleTile();

    Inputs m_inputs;
    QFrame* m_tile = nullptr;
    QWidget* m_removeBadge = nullptr;
    QLabel* m_nameLabel = nullptr;
};

// The photo or file section of the event form: a header (icon and title), the subtitle and a horizontal
// list 70 high: the add tile first (while more may be added), then the existing attachments, then the
// pending ones. On a desktop form factor two arrows over the list ends scroll it while it can go that way.
class EventFormAttachmentSectionWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListHeight = 70;
    static constexpr int kItemSpacing = 8;
    static constexpr int kScrollStep = 200;
    static constexpr int kScrollDurationMs = 300;

    struct Inputs {
        QString iconAsset;
        QString title;
        QString subtitle;
        std::function<void()> onAdd;
        QList<EventAttachment> existing;
        QList<PendingAttachment> pending;
        std::function<void(const EventAttachment&)> onRemoveExisting;
        std::function<void(int)> onRemovePending;
        std::function<void(const EventAttachment&, int)> onTapExisting;
        std::function<void(const PendingAttachment&, int)> onTapPending;
        bool isPhoto = false;
        bool canAdd = true;
        std::shared_ptr<ImageStorageService> storage;
        std::shared_ptr<FileImageCache> cache;
    };

    explicit EventFormAttachmentSectionWidget(Inputs inputs, QWidget* parent = nullptr);

    // Shows new items (the scroll position is kept).
    void setInputs(Inputs inputs);

    QLabel* header() const { return m_header; }
    QLabel* subtitle() const { return m_subtitle; }
    // Null while nothing more may be added.
    QWidget* addTile() const { return m_addTile; }
    QList<EventFormAttachmentThumbnailWidget*> thumbnails() const;
    QScrollArea* list() const { return m_list; }
    CarouselArrowButton* leftArrow() const { return m_leftArrow; }
    CarouselArrowButton* rightArrow() const { return m_rightArrow; }
    bool canScrollLeft() const { return m_canScrollLeft; }
    bool canScrollRight() const { return m_canScrollRight; }

    void scrollBy(int direction);
    void updateArrows();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildItems();
    void placeArrows();

    Inputs m_inputs;
    CIcon* m_icon = nullptr;
    QLabel* m_header = nullptr;
    QLabel* m_subtitle = nullptr;
    QScrollArea* m_list = nullptr;
    QWidget* m_items = nullptr;
    QPointer<QWidget> m_addTile;
    QList<QPointer<EventFormAttachmentThumbnailWidget>> m_thumbnails;
    CarouselArrowButton* m_leftArrow = nullptr;
    CarouselArrowButton* m_rightArrow = nullptr;
    bool m_canScrollLeft = false;
    bool m_canScrollRight = false;
};

// Below the sections: the attachment count against 15 ("3/15") and the total size in MB with one decimal
// against 200 ("12.5/200 MB"), each in the warning colour once its limit is reached.
class EventFormAttachmentLimitsIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit EventFormAttachmentLimitsIndicator(std::shared_ptr<EventFormCubit> formCubit, QWidget* parent = nullptr);

    void refresh();
    QLabel* countLabel() const { return m_count; }
    QLabel* sizeLabel() const { return m_size; }

private:
    std::shared_ptr<EventFormCubit> m_formCubit;
    QLabel* m_count = nullptr;
    QLabel* m_size = nullptr;
};

} // namespace tovrin
