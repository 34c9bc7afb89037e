/*
 * Shows the filtered nodes as a layered graph and keeps its zoom fitted to the space. A new state
 * runs through applyState(), which derives nodes, layout inputs and node context in that order and
 * hands the inputs to the view; a clipboard change renews only the context and the node views.
 * Both paths, and each resize, end in afterBuild(), which puts the viewport update and a needed
 * fit on zero-delay timers, so that they run after the current call. The content key ties the
 * parts together: the fit reads the laid-out graph's size through it.
 */
#include "features/graph/presentation/widgets/graph_screen.h"

#include "core/presentation/extensions/node_presentation.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/widgets/cut_subtree.h"
#include "features/graph/presentation/widgets/edge_path_generator.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace tovrin {

// Order counts as well as content: the same nodes in another order give another signature.
// Positions are not part of it, but a node that grows from 120 to 140 wide changes it.
size_t graphFitSignature(const QList<NodeInput>& inputs) {
    QList<size_t> perNode;
    perNode.reserve(inputs.size());
    for (const NodeInput& input : inputs) {
        perNode.append(qHashMulti(0, input.id, input.size.width(), input.size.height()));
    }
    return qHashRange(perNode.cbegin(), perNode.cend());
}

namespace {

std::shared_ptr<Scheduler> graphScreenScheduler(std::shared_ptr<Scheduler> scheduler) {
    return scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>();
}

} // namespace

GraphScreenComponent::GraphScreenComponent(const GraphViewState& state,
                                           std::shared_ptr<GraphActionsInteractor> interactor,
                                           std::shared_ptr<Scheduler> scheduler,
                                           std::shared_ptr<const TextMeasurer> measurer, QWidget* parent)
    : QWidget(parent), m_interactor(std::move(interactor)), m_scheduler(graphScreenScheduler(std::move(scheduler))),
      m_sizer(std::move(measurer)), m_contentKey(std::make_shared<GraphContentKey>()), m_state(state) {
    setObjectName(QStringLiteral("graphScreenComponent"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    LayeredGraphView::Config config;
    // The builder reads m_nodeContext when it is called, not now, while it is still null. The
    // context therefore has to be renewed before anything that makes the view build nodes.
    config.nodeBuilder = [this](const NodeInput& input) -> QGraphicsItem* {
        return new GraphNodeView(input, m_nodeContext);
    };
    config.edgePathBuilder = &EdgePathGenerator::buildEdgePath;
    config.edgeStyle = EdgePathGenerator::buildEdgeStyle(QColor::fromRgba(kEdgeColor));
    m_view = new LayeredGraphView(std::move(config), m_scheduler, this);
    m_view->setObjectName(QStringLiteral("layeredGraphView"));
    m_view->setAccessibleName(tovrin::tr(QStringLiteral("graphList.graphArea")));
    QPalette palette = m_view->viewport()->palette();
    palette.setColor(QPalette::Base, widgetColorTokens(parent).background);
    m_view->viewport()->setPalette(palette);
    m_view->setContentKey(m_contentKey);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);

    // On start: the zoom animation runs on this screen's tick source, and the controller finds the
    // graph through this screen's content key.
    if (m_interactor) {
        m_interactor->initZoomAnimation(m_scheduler);
    }
    if (GraphViewController* viewController = controller()) {
        viewController->setContentKey(m_contentKey);
        m_view->setController(viewController);
    }

    connect(m_view, &LayeredGraphView::nodeTapped, this, [this](const QString& nodeId, const QPoint&) {
        if (m_interactor) {
            m_interactor->activateAndOpenNodeInfo(m_view, nodeId);
        }
    });
    connect(m_view, &LayeredGraphView::nodeLongPressed, this, &GraphScreenComponent::showNodeOptionsFor);
    connect(m_view, &LayeredGraphView::nodeRightClicked, this, &GraphScreenComponent::showNodeOptionsFor);
    connect(m_view, &LayeredGraphView::nodeOptionsRequested, this, &GraphScreenComponent::showNodeOptionsFor);
    connect(m_view, &LayeredGraphView::fitRequested, this, &GraphScreenComponent::fitWholeGraph);
    connect(m_view, &LayeredGraphView::doubleTapped, this, [this](const QPoint& globalPosition) {
        if (m_interactor) {
            m_interactor->zoomAt(m_view, TapDownDetails{globalPosition}, m_contentKey);
        }
    });

    if (m_interactor && m_interactor->clipboard()) {
        // The callback holds only a guarded pointer, so a clipboard change reported after the
        // screen is gone does nothing.
        QPointer<GraphScreenComponent> guard(this);
        m_clipboardChanges = m_interactor->clipboard()->stream().listen([guard](const ClipboardService::EntryChange&) {
            if (guard) {
                // The dimming follows the clipboard at once; the layout stays.
                guard->m_nodeContext = guard->makeNodeContext();
                guard->m_view->rebuildNodes();
                guard->afterBuild();
            }
        });
    }
    // Comes last because it needs the view, its content key and the controller set up above.
    applyState();
}

// Both callbacks capture this screen, so the timers are replaced with empty ones while the members
// they read still exist.
GraphScreenComponent::~GraphScreenComponent() {
    m_viewportTimer = Timer();
    m_fitTimer = Timer();
}

// Null without an interactor, and also when the interactor has no controller, so callers test it
// at each use.
GraphViewController* GraphScreenComponent::controller() const {
    return m_interactor ? m_interactor->viewController().get() : nullptr;
}

void GraphScreenComponent::setGraphState(const GraphViewState& state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    applyState();
}

// The order matters: the inputs are measured from the filtered nodes, and the context must be in
// place before setInputs(), which can call the node builder.
void GraphScreenComponent::applyState() {
    m_filteredNodes = m_state.filteredNodes();
    m_filteredInputs = m_sizer.convertNodesToNodeInputs(m_filteredNodes);
    m_nodeContext = makeNodeContext();
    // Equal inputs keep the layout and only make the nodes' views again.
    m_view->setInputs(m_filteredInputs);
    afterBuild();
}

// Makes a new context each time instead of changing the old one, so existing node views keep a
// consistent set of data until they are replaced.
std::shared_ptr<const GraphNodeViewContext> GraphScreenComponent::makeNodeContext() const {
    auto context = std::make_shared<GraphNodeViewContext>();
    context->filteredNodes = m_filteredNodes;
    context->activeNodeId = m_state.activeNodeId();
    std::optional<QString> cutNodeId;
    if (m_interactor && m_interactor->clipboard()) {
        cutNodeId = m_interactor->clipboard()->cutNodeId();
    }
    context->cutSubtree = cutSubtreeIds(m_filteredNodes, cutNodeId);
    // Nodes of one type and name are told apart by their labels.
    QHash<QPair<int, QString>, int> named;
    // Counting needs a pass of its own, since the first of two equal nodes cannot know about the
    // second. Two parts named "Seal" count 2 and both get a title with their label; a name that
    // occurs once gets no entry, and the node view falls back to the plain name.
    for (const Node& node : m_filteredNodes) {
        ++named[qMakePair(static_cast<int>(node.type()), node.name().value())];
    }
    for (const Node& node : m_filteredNodes) {
        if (named.value(qMakePair(static_cast<int>(node.type()), node.name().value())) > 1) {
            context->titles.insert(node.id().value(), node.name().value() + QStringLiteral(" (") +
                                                          localizedLabel(node) + QLatin1Char(')'));
        }
    }
    // The actions hold the interactor strongly but the view weakly, and never this screen: once
    // the view is gone they do nothing. Without an interactor they stay empty, which the node view
    // checks before calling.
    if (m_interactor) {
        const std::shared_ptr<GraphActionsInteractor> interactor = m_interactor;
        const QPointer<LayeredGraphView> view(m_view);
        context->showNodeOptions = [interactor, view](const QPoint& globalPosition, const Node& node) {
            if (view) {
                interactor->showNodeOptions(view, TapDownDetails{globalPosition}, node);
            }
        };
        context->createNode = [interactor, view](const Node& node) {
            if (view) {
                interactor->createNode(view, node);
            }
        };
    }
    return context;
}

void GraphScreenComponent::showNodeOptionsFor(const QString& nodeId, const QPoint& globalPosition) {
    if (!m_interactor) {
        return;
    }
    // The shown nodes are asked first, then the whole tree; an id found in neither opens no menu.
    std::optional<Node> node = m_filteredNodes.value(nodeId);
    if (!node) {
        node = m_state.nodes().value(nodeId);
    }
    if (node) {
        m_interactor->showNodeOptions(m_view, TapDownDetails{globalPosition}, *node);
    }
}

void GraphScreenComponent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width leads to a new fit; a change of height alone only updates the controller's
    // viewport size.
    afterBuild();
}

void GraphScreenComponent::afterBuild() {
    // After the frame the controller's viewport is this space.
    m_viewportTimer = m_scheduler->singleShot(std::chrono::milliseconds(0), [this] {
        if (GraphViewController* viewController = controller(); viewController && !viewController->isDisposed()) {
            viewController->setViewportSize(QSizeF(size()));
        }
    });
    autoFitIfNeeded();
}

// Decides whether a fit is due and remembers what it is for; fitAfterFrame() does the work. The
// filter is stored before the early return, so each check compares with the one just before it,
// and the first check never counts as a filter change.
void GraphScreenComponent::autoFitIfNeeded() {
    const size_t signature = graphFitSignature(m_filteredInputs);
    const qreal maxWidth = width();
    const bool newFilter = m_fitFilter.has_value() && *m_fitFilter != m_state.filterType();
    m_fitFilter = m_state.filterType();
    if (m_fitSignature == signature && m_fitWidth == maxWidth) {
        return;
    }
    // A new filter that shows other nodes: the graph is fitted afresh even where it now fits at full size.
    m_refitFromStart = m_refitFromStart || newFilter;
    m_fitSignature = signature;
    m_fitWidth = maxWidth;
    m_fitTimer = m_scheduler->singleShot(std::chrono::milliseconds(0), [this] { fitAfterFrame(); });
}

void GraphScreenComponent::fitAfterFrame() {
    GraphContentBox* box = m_contentKey->box();
    // Clearing the signature makes the next check differ from it and schedule the fit again.
    // m_refitFromStart is still untouched here, so the filter change waits for that attempt too.
    if (box == nullptr || !box->isLaidOut()) {
        // Tried again at the next build.
        m_fitSignature.reset();
        return;
    }
    const qreal available = m_fitWidth;
    // With no width yet there is nothing to fit into; the first real width differs from m_fitWidth
    // and brings a new fit.
    if (available <= 0) {
        return;
    }
    const qreal graphWidth = box->contentSize().width();
    // A width of 800 leaves 768 usable. At 32 or less the lower bound of 1 keeps the scale's
    // numerator positive.
    const qreal usable = std::min(std::max(available - kFitHorizontalRoom, qreal(1)), available);
    const bool fromStart = std::exchange(m_refitFromStart, false);
    if (graphWidth <= usable) {
        // A graph that fits stays where the user has it, unless the view still shows an earlier fit or
        // the filter changed: then it comes back to full size where it started.
        const ViewTransform shown = m_view->viewTransform();
        if ((fromStart || (m_lastFit && shown == *m_lastFit)) && shown != ViewTransform{}) {
            m_view->setViewTransform(ViewTransform{});
            if (GraphViewController* viewController = controller()) {
                viewController->setCurrentScale(1.0);
            }
        }
        m_lastFit.reset();
        return;
    }
    // With 768 usable, a graph 1536 wide gets scale 0.5 and offset (800 - 768) / 2 = 16. One 20000
    // wide would need 0.0384 and is held at 0.1; its 2000 scaled pixels exceed the space, so the
    // offset stops at 0 and the graph starts at the left edge.
    const qreal scale = std::clamp(usable / graphWidth, kFitMinScale, kFitMaxScale);
    const qreal offset = std::max<qreal>(0, (available - graphWidth * scale) / 2);
    m_view->setViewTransform(ViewTransform{scale, QPointF(offset, kFitTop)});
    // Read back from the view, so the later comparison is with what the view really holds. Once
    // the user pans or zooms, the two differ.
    m_lastFit = m_view->viewTransform();
    if (GraphViewController* viewController = controller()) {
        viewController->setCurrentScale(scale);
    }
}

// Takes the tighter of the two directions. In a view of 800 by 600, a graph of 1536 by 2272 has
// the ratios 768 / 1536 = 0.5 and 568 / 2272 = 0.25, so it gets 0.25 and the offset (800 - 384) /
// 2 = 208. m_lastFit is not set here, so the automatic fit treats the result like a place the user
// chose, unless it equals the earlier fit.
void GraphScreenComponent::fitWholeGraph() {
    GraphContentBox* box = m_contentKey->box();
    if (box == nullptr || !box->isLaidOut() || width() <= 0 || height() <= 0) {
        return;
    }
    const QSizeF graph = box->contentSize();
    const qreal usableWidth = std::max<qreal>(1, width() - kFitHorizontalRoom);
    const qreal usableHeight = std::max<qreal>(1, height() - 2 * kFitTop);
    const qreal scale =
        std::clamp(std::min(usableWidth / graph.width(), usableHeight / graph.height()), kFitMinScale, kFitMaxScale);
    const qreal offset = std::max<qreal>(0, (width() - graph.width() * scale) / 2);
    m_view->setViewTransform(ViewTransform{scale, QPointF(offset, kFitTop)});
    if (GraphViewController* viewController = controller()) {
        viewController->setCurrentScale(scale);
    }
}

// Wraps the component in a layout without margins, so both have the same size; the component is a
// child widget and is deleted with this one.
GraphScreen::GraphScreen(const GraphViewState& state, std::shared_ptr<GraphActionsInteractor> interactor,
                         std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const TextMeasurer> measurer,
                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("graphScreen"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_component =
        new GraphScreenComponent(state, std::move(interactor), std::move(scheduler), std::move(measurer), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_component);
}

void GraphScreen::setGraphState(const GraphViewState& state) {
    m_component->setGraphState(state);
}

LayeredGraphView* GraphScreen::graphView() const {
    return m_component->graphView();
}

} // namespace tovrin
