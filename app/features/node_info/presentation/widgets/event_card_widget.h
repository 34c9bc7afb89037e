#pragma once

#include "core/presentation/widgets/images/optimized_file_image.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/presentation/state/event_card_summary_state.h"

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QToolButton;
class QVBoxLayout;

namespace tovrin {

class EventCardSummaryCubit;
class EventExpandableDescriptionWidget;
class EventsCubit;
class FileImageCache;
class ImageStorageService;
class NodeInfoElidedText;
class Scheduler;

// What a card does on the user's gestures. An empty edit or delete action is one the card does not offer.
struct EventCardActions {
    std::function<void()> onTap;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    std::function<void(const QString& tag)> onTagTap;
};

// The contents of one event card: title, creation time, tags, description, attachment line and
// thumbnail, with the menu icon when the card has a menu. It draws what its summary holder says.
class EventCardBodyWidget final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 12;
    static constexpr int kPadding = 16;
    static constexpr int kThumbnailHeight = 200;

    EventCardBodyWidget(Event event, std::shared_ptr<EventCardSummaryCubit> summary, bool isCut,
                        EventCardActions actions, QStringList highlightedTags,
                        std::shared_ptr<FileImageCache> cache = nullptr, QWidget* parent = nullptr);

    const Event& event() const { return m_event; }
    bool hasMenu() const;
    NodeInfoElidedText* titleText() const { return m_title; }
    QLabel* dateLabel() const { return m_date; }
    // The tag buttons, in the event's order.
    QList<QWidget*> tagWidgets() const { return m_tags; }
    EventExpandableDescriptionWidget* descriptionWidget() const { return m_description; }
    // Null while the summary shows no attachment line or no thumbnail.
    QLabel* fileCountLabel() const { return m_fileCount; }
    OptimizedFileImage* thumbnail() const { return m_thumbnail; }
    QString thumbnailPath() const;
    QToolButton* menuButton() const { return m_menuButton; }
    // The menu last opened (null once closed).
    QMenu* menu() const { return m_menu; }

    // Opens the menu at the pointer; nothing when the card has none.
    void openMenu(QPoint globalPosition);
    // What a tap does: opens the event's details.
    void open();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void renderSummary();
    // The menu under the options icon, for the keyboard and assistive technology.
    void openMenuHere();

    Event m_event;
    std::shared_ptr<EventCardSummaryCubit> m_summary;
    bool m_isCut;
    EventCardActions m_actions;
    QStringList m_highlightedTags;
    std::shared_ptr<FileImageCache> m_cache;
    bool m_pressed = false;

    QVBoxLayout* m_column = nullptr;
    NodeInfoElidedText* m_title = nullptr;
    QLabel* m_date = nullptr;
    QList<QWidget*> m_tags;
    EventExpandableDescriptionWidget* m_description = nullptr;
    QPointer<QWidget> m_fileLine;
    QPointer<QLabel> m_fileCount;
    QPointer<QWidget> m_thumbnailSpacer;
    QPointer<OptimizedFileImage> m_thumbnail;
    QToolButton* m_menuButton = nullptr;
    QPointer<QMenu> m_menu;
};

// One card of the events list. It makes its own summary holder (attachment count and first photo on
// disk), which follows every state of the events holder, and closes it when it goes. A right click or
// a long press anywhere on it opens its menu.
class EventCardWidget final : public QWidget {
    Q_OBJECT
public:
    // Null storage or cache: the registered ones (without a storage service the card shows no summary).
    EventCardWidget(Event event, std::shared_ptr<EventsCubit> eventsCubit, bool isCut, EventCardActions actions,
                    QStringList highlightedTags, QWidget* parent = nullptr,
                    std::shared_ptr<ImageStorageService> imageStorage = nullptr,
                    std::shared_ptr<FileImageCache> cache = nullptr, std::shared_ptr<Scheduler> scheduler = nullptr);
    ~EventCardWidget() override;

    const Event& event() const { return m_body->event(); }
    EventCardBodyWidget* body() const { return m_body; }
    const std::shared_ptr<EventCardSummaryCubit>& summaryCubit() const { return m_summary; }

private:
    std::shared_ptr<EventCardSummaryCubit> m_summary;
    EventCardBodyWidget* m_body = nullptr;
};

} // namespace tovrin
