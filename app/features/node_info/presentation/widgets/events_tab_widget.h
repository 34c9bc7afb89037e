#pragma once

#include "core/presentation/widgets/controls/loading.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/presentation/widgets/events_list_widget.h"
#include "features/node_info/presentation/widgets/events_tab_parts.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace tovrin {

class EventsCubit;
class EventsSearchCubit;
class FileImageCache;
class ImagePickerCubit;
class ImageStorageService;
class Scheduler;

// The events page of the node-details screen: the node's events as cards, narrowed by one tag and by
// the text of the search bar at its foot, with the add button floating over them. Read-only while the
// node is cut: no add button, no card menus, delete requests ignored.
class EventsTabWidget final : public QWidget {
    Q_OBJECT
public:
    // The loaded user's id, read at each use; none while no user is loaded.
    using UserIdSource = std::function<std::optional<QString>()>;

    struct Dependencies {
        std::shared_ptr<EventsCubit> eventsCubit;
        // Handed on to the event screens with the events holder.
        std::shared_ptr<ImagePickerCubit> imagePickerCubit;
        // Null: a new one from the registry (or made here); closed with the tab.
        std::shared_ptr<EventsSearchCubit> searchCubit;
        // Null: the registered ones.
        std::shared_ptr<ImageStorageService> imageStorage;
        std::shared_ptr<FileImageCache> imageCache;
        std::shared_ptr<Scheduler> scheduler;
    };

    EventsTabWidget(Dependencies dependencies, UserIdSource userId, QString nodeId, bool isCut,
                    std::optional<QString> focusEntityId, std::optional<QString> highlightQuery,
                    QWidget* parent = nullptr);
    ~EventsTabWidget() override;

    bool isCut() const { return m_isCut; }
    const std::optional<QString>& focusEntityId() const { return m_focusEntityId; }
    const std::optional<QString>& highlightQuery() const { return m_highlightQuery; }
    const std::shared_ptr<EventsSearchCubit>& searchCubit() const { return m_searchCubit; }

    // The shown parts (null while not shown).
    Loading* progress() const { return m_progress; }
    QLabel* errorLabel() const { return m_errorLabel; }
    EventsActiveTagFilterWidget* activeTagFilter() const { return m_tagFilter; }
    EventsListWidget* list() const { return m_list; }
    EventsEmptyStateWidget* emptyState() const { return m_empty; }
    EventsSearchBarWidget* searchBar() const { return m_searchBar; }
    EventsAddEventFabWidget* addButton() const { return m_fab; }
    // The delete confirmation (null once closed).
    QDialog* deleteDialog() const { return m_deleteDialog; }

    // Asks whether to delete the event, deletes it on yes and tells the outcome with a toast.
    void confirmDeleteEvent(const Event& event);
    void openEventForm(const std::optional<Event>& event);
    void openEventDetails(const Event& event, const std::optional<QString>& highlight);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void renderFilter();
    QWidget* buildLoaded();
    void placeFab();
    QCoro::Task<void> deleteAndReport(QString eventId);

    Dependencies m_dependencies;
    std::shared_ptr<EventsSearchCubit> m_searchCubit;
    UserIdSource m_userId;
    QString m_nodeId;
    bool m_isCut;
    std::optional<QString> m_focusEntityId;
    std::optional<QString> m_highlightQuery;

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_page;
    QPointer<QVBoxLayout> m_column;
    QPointer<Loading> m_progress;
    QPointer<QLabel> m_errorLabel;
    QPointer<EventsActiveTagFilterWidget> m_tagFilter;
    QPointer<EventsListWidget> m_list;
    QPointer<EventsEmptyStateWidget> m_empty;
    QPointer<EventsSearchBarWidget> m_searchBar;
    QPointer<EventsAddEventFabWidget> m_fab;
    QPointer<QDialog> m_deleteDialog;
};

} // namespace tovrin
