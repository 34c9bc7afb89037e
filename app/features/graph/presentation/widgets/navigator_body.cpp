/*
 * Arranges the project screen from top to bottom: app bar, sync status slot, list header in list
 * mode, content and bottom bar, with a search overlay outside the layout. A new graph state is
 * stored at once and applied by one queued refresh, which updates the bars in place and renews the
 * header and content. A change between list and graph mode rebuilds all parts but the slot and the
 * overlay. As new widgets join the end of the window's focus chain, the tab order is put right
 * after each such step.
 */
#include "features/graph/presentation/widgets/navigator_body.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/widgets/bars/graph_list_app_bar.h"
#include "core/presentation/widgets/project_sync_status_card_factory.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/state/graph_search_focus_node.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/widgets/filter_button_widget.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/list_header_widget.h"
#include "features/graph/presentation/widgets/list_screen.h"
#include "features/graph/presentation/widgets/node_list_widget.h"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Takes a widget out of the layout and lets it go once the current event is over: it may be the one
// whose tap changed the state.
void retireScaffoldPart(QWidget* widget) {
    // Null is let through, as there is no header in graph mode. The widget is hidden before it
    // loses its parent, because a widget without a parent is a window of its own.
    if (widget != nullptr) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

} // namespace

NavigatorBody::NavigatorBody(Dependencies dependencies, const GraphViewState& state, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)), m_state(state) {
    setObjectName(QStringLiteral("navigatorBody"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, widgetColorTokens(parent).background);
    setPalette(palette);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The order matters: buildScaffold() reads m_listMode and places its parts around the sync
    // status slot, so both must be there first.
    m_listMode = readListMode();
    buildSyncStatusSlot();
    buildScaffold();
    m_searchOverlay = new GraphSearchOverlayComponent(m_dependencies.searchCubit, m_dependencies.searchFocusedFlag,
                                                      m_dependencies.onSearchItemTap, m_dependencies.bottomInset,
                                                      m_dependencies.scheduler, this);
    connect(m_searchOverlay, &GraphSearchOverlayComponent::leaveRequested, this, [this] { focusContent(); });
    // Taps and focus in the panel are the field's: picking a hit does not first take the focus away.
    if (m_dependencies.searchFocusNode) {
        m_dependencies.searchFocusNode->addRegion(m_searchOverlay);
    }
    if (m_dependencies.graphListNavigatorCubit) {
        connect(m_dependencies.graphListNavigatorCubit.get(), &CubitBase::stateChanged, this, [this] {
            const bool list = readListMode();
            // The cubit may report a state with the same mode; rebuilding then would throw away
            // the scroll position and the focus for nothing.
            if (list != m_listMode) {
                // The toggle that was pressed goes with the scaffold: the keyboard stays on the new one.
                QWidget* focus = QApplication::focusWidget();
                bool focusGoes = false;
                // Looked up before buildScaffold(), since hiding the old parts moves the focus on.
                // Focus outside these parts, such as in the status card, is left where it is.
                for (QWidget* part : {static_cast<QWidget*>(m_appBar), static_cast<QWidget*>(m_header),
                                      static_cast<QWidget*>(m_content), static_cast<QWidget*>(m_bottomBar)}) {
                    focusGoes = focusGoes ||
                                (part != nullptr && focus != nullptr && (part == focus || part->isAncestorOf(focus)));
                }
                // Also read from the old toggle before it goes: if it showed its focus ring, the
                // new one gets the focus with a Tab reason, otherwise with a neutral one.
                const bool byKeyboard = m_bottomBar != nullptr && m_bottomBar->viewToggle()->showsKeyboardFocus();
                m_listMode = list;
                buildScaffold();
                if (focusGoes) {
                    m_bottomBar->viewToggle()->setFocus(byKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
                }
            }
        });
    }
}

// The project name in the state counts only once nodes are loaded; until then, and after an error,
// the name that came with the route is shown.
QString NavigatorBody::titleFor(const GraphState& state, const QString& routeProjectName) {
    switch (state.status()) {
    case GraphStatus::nodesLoaded:
    case GraphStatus::fullyLoaded:
        return state.projectName();
    case GraphStatus::initial:
    case GraphStatus::loading:
    case GraphStatus::error:
        return routeProjectName;
    }
    return routeProjectName;
}

// Without a cubit the screen stays in graph mode.
bool NavigatorBody::readListMode() const {
    return m_dependencies.graphListNavigatorCubit && m_dependencies.graphListNavigatorCubit->state().isList();
}

bool NavigatorBody::isSyncEnabled() const {
    return m_dependencies.featureFlags ? m_dependencies.featureFlags->isEnabled(Feature::sync)
                                       : featureDefault(Feature::sync);
}

void NavigatorBody::buildSyncStatusSlot() {
    if (isSyncEnabled() && m_dependencies.syncStatusCards) {
        ProjectSyncStatusCardFactory::Inputs inputs;
        inputs.projectId = m_dependencies.projectId;
        // A function and not a string, so the card gets the title of the state current when it
        // asks. It may outlast the body, hence the guard.
        inputs.projectName = [guard = QPointer<NavigatorBody>(this)] {
            return guard ? titleFor(guard->m_state, guard->m_dependencies.projectName) : QString();
        };
        inputs.onSyncCompleted = m_dependencies.reloadNodes;
        m_syncStatusSlot = m_dependencies.syncStatusCards->create(std::move(inputs), this);
    }
    // Sync may be off, or the factory may have made no card. An empty widget of height 0 then
    // takes the place, as the layout code finds the position of header and content through the
    // slot.
    if (m_syncStatusSlot == nullptr) {
        m_syncStatusSlot = new QWidget(this);
        m_syncStatusSlot->setObjectName(QStringLiteral("syncStatusSlotEmpty"));
        m_syncStatusSlot->setFixedHeight(0);
    }
    m_layout->addWidget(m_syncStatusSlot);
}

void NavigatorBody::setGraphState(const GraphViewState& state) {
    m_state = state;
    scheduleRefresh();
}

// Joins several states into one refresh: if three arrive before the event loop runs, only the last
// is drawn. The queued call is dropped if the body is destroyed first.
void NavigatorBody::scheduleRefresh() {
    if (m_refreshPending) {
        return;
    }
    m_refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before refresh(), so a state set during it queues another round and is not
            // lost.
            m_refreshPending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

// Replaces every part that depends on the view mode. The slot is kept and only moved, so the card
// does not lose its state.
void NavigatorBody::buildScaffold() {
    for (QWidget* old : {static_cast<QWidget*>(m_appBar), static_cast<QWidget*>(m_header),
                         static_cast<QWidget*>(m_content), static_cast<QWidget*>(m_bottomBar)}) {
        retireScaffoldPart(old);
    }
    // Must be null before replaceHeaderAndContent(): in graph mode it would otherwise pass the
    // state to the retired content and return without building a new one.
    m_header = nullptr;
    m_content = nullptr;

    std::function<void()> onDevices;
    if (isSyncEnabled()) {
        QPointer<NavigatorBody> guard(this);
        onDevices = [guard] {
            if (guard) {
                NavigationExtensions::pushSyncedDevices(guard.data(), guard->m_dependencies.projectId,
                                                        titleFor(guard->m_state, guard->m_dependencies.projectName));
            }
        };
    }
    m_appBar = new GraphListAppBar(titleFor(m_state, m_dependencies.projectName), std::move(onDevices), this);
    connect(m_appBar, &GraphListAppBar::closeRequested, this, [this] {
        if (m_dependencies.onClose) {
            m_dependencies.onClose();
        }
    });
    // Only the slot is left in the layout here, so the app bar lands behind it. Taking the slot
    // out and adding it again gives app bar 0, slot 1.
    m_layout->addWidget(m_appBar);
    // The card stays through a change of view mode, right under the app bar.
    m_layout->removeWidget(m_syncStatusSlot);
    m_layout->addWidget(m_syncStatusSlot);

    auto interactor = m_dependencies.interactor;
    std::function<void(NodeType, bool)> onFilter;
    std::function<void()> onSwitch;
    GraphBottomBarSearch search{{}, m_dependencies.searchFocusNode, m_dependencies.searchTextHolder};
    // Without an interactor the filter, switch and search callbacks stay empty. Otherwise each
    // holds its own copy of the pointer and does not depend on this body.
    if (interactor) {
        onFilter = [interactor](NodeType type, bool selected) {
            interactor->stateService()->onFilterTypeChanged(type, selected);
        };
        onSwitch = [interactor] { interactor->navigationService()->switchView(); };
        search.onChanged = [interactor](const QString& query) { interactor->debounceSearch(query); };
    }
    m_bottomBar =
        new GraphBottomBarWidget(m_listMode, m_state.filterType(), onFilter, onSwitch, std::move(search), this);
    // The overlay is looked up when the signal comes, because the first scaffold is built before
    // the overlay exists.
    connect(m_bottomBar->searchField(), &GraphSearchFieldWidget::moveToResultsRequested, this, [this] {
        if (m_searchOverlay != nullptr) {
            m_searchOverlay->focusFirstHit();
        }
    });
    connect(m_bottomBar->searchField(), &GraphSearchFieldWidget::leaveRequested, this, [this] { focusContent(); });
    m_layout->addWidget(m_bottomBar);
    // Comes last: header and content are inserted between the slot and the bottom bar, and the tab
    // order needs the new bar.
    replaceHeaderAndContent();
}

// Gives the keyboard a place to go when it leaves the search: the graph view, else the first
// focusable widget in the list, else the view toggle.
void NavigatorBody::focusContent() {
    QWidget* target = nullptr;
    if (m_content != nullptr && m_content->graphScreen() != nullptr) {
        target = m_content->graphScreen()->graphView();
    } else if (m_content != nullptr) {
        // The list's first focus stop.
        for (QWidget* next = m_content->nextInFocusChain(); next != nullptr && next != m_content;
             next = next->nextInFocusChain()) {
            if (m_content->isAncestorOf(next) && next->isVisible() && next->isEnabled() &&
                (next->focusPolicy() & Qt::TabFocus) != 0) {
                target = next;
                break;
            }
        }
    }
    if (target == nullptr && m_bottomBar != nullptr) {
        target = m_bottomBar->viewToggle();
    }
    if (target != nullptr) {
        // Moved there by a key: the place shows its focus ring.
        target->setFocus(Qt::ShortcutFocusReason);
    }
}

void NavigatorBody::keepBottomBarLastInTabOrder() {
    QWidget* top = window();
    if (m_bottomBar == nullptr || top == nullptr) {
        return;
    }
    // The card's controls come right after the app bar's.
    QWidget* afterAppBar = nullptr;
    // The last match wins, which leaves the app bar's final tab stop as the anchor for the card's
    // controls.
    for (QWidget* stop : m_appBar->findChildren<QWidget*>()) {
        if ((stop->focusPolicy() & Qt::TabFocus) != 0) {
            afterAppBar = stop;
        }
    }
    if (afterAppBar != nullptr) {
        for (QWidget* stop : m_syncStatusSlot->findChildren<QWidget*>()) {
            if ((stop->focusPolicy() & Qt::TabFocus) != 0) {
                QWidget::setTabOrder(afterAppBar, stop);
                afterAppBar = stop;
            }
        }
    }
    // The chain is a ring that starts at the window, so the widget before the window is the last
    // tab stop.
    QWidget* last = top->previousInFocusChain();
    for (QWidget* stop : m_bottomBar->findChildren<QWidget*>()) {
        if ((stop->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        // A widget cannot be placed after itself. With stops B1 and B2 already at the end, last is
        // B2: B1 goes behind B2, then B2 behind B1, and the order is B1, B2 again.
        if (stop != last) {
            QWidget::setTabOrder(last, stop);
        }
        last = stop;
    }
}

// The bars are updated and not replaced, so the search field keeps its text and focus while
// results of a filter or an edit come in.
void NavigatorBody::refresh() {
    m_appBar->setProjectName(titleFor(m_state, m_dependencies.projectName));
    m_bottomBar->setFilterType(m_state.filterType());
    replaceHeaderAndContent();
}

void NavigatorBody::replaceHeaderAndContent() {
    // The graph content takes new states itself and stays the same widget; only the list is made
    // anew for each state.
    if (!m_listMode && m_content != nullptr) {
        m_content->setGraphState(m_state);
        keepBottomBarLastInTabOrder();
        return;
    }
    // A new state at the same level keeps the list where the user scrolled it.
    std::optional<int> keptScroll;
    // Read before the old list is retired. Another active node means another level, and the new
    // list then starts at the top.
    if (m_content != nullptr && m_content->listScreen() != nullptr &&
        m_content->property("activeNodeId").toString() == m_state.activeNodeId().value_or(QString())) {
        keptScroll = m_content->listScreen()->nodeList()->verticalScrollBar()->value();
    }
    retireScaffoldPart(m_header);
    retireScaffoldPart(m_content);
    m_header = nullptr;

    // Counted from the slot: with the app bar at 0 and the slot at 1, the header goes to 2 and the
    // content to 3, or the content to 2 in graph mode. The bottom bar moves down behind them.
    int index = m_layout->indexOf(m_syncStatusSlot) + 1;
    if (m_listMode) {
        ListHeaderActions actions;
        if (auto interactor = m_dependencies.interactor) {
            actions.activateNode = [interactor](const QString& nodeId) {
                interactor->navigationService()->activateNode(nodeId);
            };
            actions.showBreadcrumbOptions = [interactor](QWidget* context, const TapDownDetails& details,
                                                         const QList<QWidget*>& tiles) {
                interactor->showBreadcrumbOptions(context, details, tiles);
            };
        }
        m_header = new ListHeaderWidget(m_state.breadcrumbs(), m_state.activeNodeId(), std::move(actions), this);
        m_layout->insertWidget(index++, m_header);
    }
    m_content = new GraphListContentWidget(m_state, m_listMode, m_dependencies.interactor, m_dependencies.scheduler,
                                           m_dependencies.textMeasurer, this);
    // Read back at the next state to tell whether the level has changed.
    m_content->setProperty("activeNodeId", m_state.activeNodeId().value_or(QString()));
    m_layout->insertWidget(index, m_content, 1);
    if (m_content->listScreen() != nullptr) {
        NodeListWidget* list = m_content->listScreen()->nodeList();
        // Rows made later, as after a clipboard change, join the end of the focus chain, so the
        // bottom bar has to be moved behind them again.
        connect(list, &NodeListWidget::entriesMade, this, [this] { keepBottomBarLastInTabOrder(); });
        if (keptScroll) {
            // The range is known once the list has its size.
            list->resize(m_content->size());
            // setValue() keeps to the range: a kept position of 300 in a list that now scrolls
            // only to 120 ends at 120.
            list->verticalScrollBar()->setValue(*keptScroll);
        }
    }
    // Done once the new widgets exist, since they have just been added to the chain behind the
    // bottom bar.
    keepBottomBarLastInTabOrder();
}

} // namespace tovrin
