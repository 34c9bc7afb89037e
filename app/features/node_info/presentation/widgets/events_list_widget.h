#pragma once

#include "core/presentation/state/scheduled_animation.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/presentation/widgets/field_focus_mixin.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tovrin {

class EventCardWidget;
class EventsCubit;
class EventsEmptyStateWidget;
class FileImageCache;
class ImageStorageService;
class Scheduler;

// The events of the tab that pass its filter (selected tag and query), as cards, newest first. The list
// made after a load brings a search hit into view once: its card is scrolled to a tenth of the visible
// height and marked.
class EventsListWidget final : public QWidget, public FieldFocusMixin {
    Q_OBJECT
public:
    static constexpr int kSideInset = 16;
    static constexpr int kBottomInset = 80;
    static constexpr int kCardSpacing = 8;
    static constexpr int kCornerRadius = 12;
    // Where a search hit's card comes to rest: this share of the visible height below the top.
    static constexpr qreal kFocusAlignment = 0.1;

    struct Inputs {
        QList<Event> events;
        std::shared_ptr<EventsCubit> eventsCubit;
        bool isCut = false;
        std::optional<QString> focusEntityId;
        std::optional<QString> highlightQuery;
        // The card's actions; edit and delete are not offered while the node is cut.
        std::function<void(const Event& event, const std::optional<QString>& highlight)> onOpen;
        std::function<void(const Event& event)> onEdit;
        std::function<void(const Event& event)> onDelete;
        std::function<void(const QString& tag)> onTagTap;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<ImageStorageService> imageStorage;
        std::shared_ptr<FileImageCache> imageCache;
    };

    EventsListWidget(Inputs inputs, const QString& query, const QString& selectedTag, QWidget* parent = nullptr);
    ~EventsListWidget() override;

    // Filters again; a card whose event stays keeps its state unless its highlighted tags change.
    void setFilter(const QString& query, const QString& selectedTag);

    const QString& query() const { return m_query; }
    const QString& selectedTag() const { return m_selectedTag; }
    // The events shown, in their order.
    const QList<Event>& shownEvents() const { return m_shown; }
    EventCardWidget* cardFor(const QString& eventId) const;
    QScrollArea* scrollArea() const { return m_scrollArea; }
    // Shown while the filter leaves nothing.
    EventsEmptyStateWidget* emptyState() const { return m_empty; }
    bool isFocusScrollRunning() const { return m_focusScroll.isRunning(); }

private:
    struct Item {
        QPointer<QWidget> frame;
        QPointer<EventCardWidget> card;
        QStringList highlightedTags;
    };

    void rebuild();
    QWidget* makeItem(const Event& event, const QStringList& highlightedTags);
    void applySearchFocus();
    std::optional<QString> highlightText() const;

    Inputs m_inputs;
    QString m_query;
    QString m_selectedTag;
    QList<Event> m_shown;
    QHash<QString, Item> m_items;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_cards = nullptr;
    EventsEmptyStateWidget* m_empty = nullptr;
    ScheduledAnimation m_focusScroll;
    Timer m_firstFrame;
};

} // namespace tovrin
