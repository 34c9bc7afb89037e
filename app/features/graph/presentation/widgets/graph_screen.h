#pragma once

#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/graph/presentation/state/graph_state.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/widgets/graph_node_sizer.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace tovrin {

class GraphActionsInteractor;
class LayeredGraphView;
struct GraphNodeViewContext;

// The fit signature of the shown nodes: the combined hash of one hash of (id, width, height) per layout
// input, in list order. The fit moves the user's view only when it changes (or the width does).
size_t graphFitSignature(const QList<NodeInput>& inputs);

// The graph view's state for as long as the graph mode is shown: the content key, made once, and the
// fit memory. It shows the layered graph of the shown nodes in the pan-and-zoom viewer and, at every
// build (a new tree state, a new size, a change of the node clipboard):
// - sets the controller's viewport size to its own size after the frame;
// - fits a graph wider than the space into its width, after the frame, when the shown nodes, their
//   sizes or the width changed since the last fit; a graph that fits is not enlarged or moved, except
//   back to full size where the view still shows an earlier fit or the filter changed;
// - dims the cut subtree as the clipboard now holds it.
// A new tree state lays the graph out again only when the shown nodes' layout inputs changed; the
// active node and the dimming only make the nodes' views again.
class GraphScreenComponent final : public QWidget {
    Q_OBJECT
public:
    // The fit leaves this much of the width free (16 each side) and stands this far below the top.
    static constexpr qreal kFitHorizontalRoom = 32;
    static constexpr qreal kFitTop = 16;
    static constexpr qreal kFitMinScale = 0.1;
    static constexpr qreal kFitMaxScale = 1.0;
    static constexpr QRgb kEdgeColor = 0xFF8D8D8D;

    // Without a scheduler Qt's timers run the frame callbacks and the animation; without a measurer the
    // fonts' own metrics size the nodes.
    GraphScreenComponent(const GraphViewState& state, std::shared_ptr<GraphActionsInteractor> interactor,
                         std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const TextMeasurer> measurer,
                         QWidget* parent = nullptr);
    ~GraphScreenComponent() override;

    void setGraphState(const GraphViewState& state);
    const GraphViewState& graphState() const { return m_state; }
    // The whole graph into the view, width and height, never above full size: centred across, 16 below
    // the top. What "0" asks for.
    void fitWholeGraph();

    LayeredGraphView* graphView() const { return m_view; }
    const std::shared_ptr<GraphContentKey>& contentKey() const { return m_contentKey; }
    const std::optional<size_t>& fitSignature() const { return m_fitSignature; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyState();
    void afterBuild();
    void autoFitIfNeeded();
    void fitAfterFrame();
    void showNodeOptionsFor(const QString& nodeId, const QPoint& globalPosition);
    std::shared_ptr<const GraphNodeViewContext> makeNodeContext() const;
    GraphViewController* controller() const;

    std::shared_ptr<GraphActionsInteractor> m_interactor;
    std::shared_ptr<Scheduler> m_scheduler;
    GraphNodeSizer m_sizer;
    std::shared_ptr<GraphContentKey> m_contentKey;
    GraphViewState m_state;
    NodeMap m_filteredNodes;
    QList<NodeInput> m_filteredInputs;
    std::shared_ptr<const GraphNodeViewContext> m_nodeContext;
    LayeredGraphView* m_view = nullptr;

    std::optional<size_t> m_fitSignature;
    qreal m_fitWidth = 0;
    // The filter of the last fit check, and whether the next fit starts from full size for a new one.
    std::optional<NodeType> m_fitFilter;
    bool m_refitFromStart = false;
    // The transform the last fit set, while it is the last thing the fit did.
    std::optional<ViewTransform> m_lastFit;
    Timer m_viewportTimer;
    Timer m_fitTimer;
    Subscription m_clipboardChanges;
};

// The graph view of the project screen: the layer "graphScreen" over its state, GraphScreenComponent. It
// reaches the tree state, the view controller and the clipboard only through the interactor.
class GraphScreen final : public QWidget {
    Q_OBJECT
public:
    GraphScreen(const GraphViewState& state, std::shared_ptr<GraphActionsInteractor> interactor,
                std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const TextMeasurer> measurer = nullptr,
                QWidget* parent = nullptr);

    void setGraphState(const GraphViewState& state);
    GraphScreenComponent* component() const { return m_component; }
    LayeredGraphView* graphView() const;

private:
    GraphScreenComponent* m_component = nullptr;
};

} // namespace tovrin
