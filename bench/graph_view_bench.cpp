// How long the project screen's graph view holds the event loop while the user pans and zooms a large
// tree: the 2,000-node project against a 20-node one, in one run.
//
// Target: with 2,000 nodes no single pan step or wheel notch holds the event loop (event handling plus
// the repaint it causes) for more than 50 ms; a frame of the double-tap animation is a transform change
// like a pan step. The counters report the
// longest and the mean step of each tree, the ratio of the large tree's longest step to the small
// one's, and "target_met". Opening the tree (sizing, layout, building the views) is reported apart and
// is not part of the target. Runs on Qt's offscreen platform, painting in software as a window does.

#include "core/domain/entities/node.h"
#include "core/domain/entities/relation.h"
#include "features/graph/presentation/state/graph_state.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "qt_widget_benchmark_main.h"

#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tovrin {
namespace {

using Watch = std::chrono::steady_clock;

double msSince(Watch::time_point start) {
    return std::chrono::duration<double, std::milli>(Watch::now() - start).count();
}

// A plant of `count` nodes: one main node, ten systems, five subsystems each, eight items each with
// their parts.
QList<Node> plant(int count) {
    const QString project = QStringLiteral("01hbenchproject00000000000");
    const QString owner = QStringLiteral("01hbenchowner0000000000000");
    const DateTime at = DateTime::utc(2026, 3, 5, 9, 41, 7);
    struct Pending {
        QString id;
        QString name;
        NodeType type;
        int number;
        QStringList children;
    };
    QList<Pending> made;
    made.append({QStringLiteral("n0"), QStringLiteral("Boiler house"), NodeType::main, 1, {}});
    QList<qsizetype> parents{0};
    const auto childType = [](NodeType type) {
        switch (type) {
        case NodeType::main:
            return NodeType::system;
        case NodeType::system:
            return NodeType::subsystem;
        case NodeType::subsystem:
            return NodeType::item;
        default:
            return NodeType::part;
        }
    };
    const auto fanOut = [](NodeType type) {
        switch (type) {
        case NodeType::main:
            return 10;
        case NodeType::system:
            return 5;
        case NodeType::subsystem:
            return 8;
        default:
            return 4;
        }
    };
    // Breadth first, as many children as the type has in a real plant, until the count is reached.
    for (qsizetype next = 0; made.size() < count && next < made.size(); ++next) {
        if (made[next].type == NodeType::part) {
            continue;
        }
        for (int i = 0; i < fanOut(made[next].type) && made.size() < count; ++i) {
            const QString id = QStringLiteral("n%1").arg(made.size());
            const NodeType type = childType(made[next].type);
            made.append(
                {id, QStringLiteral("Unit %1 of %2").arg(i + 1).arg(made[next].name.left(12)), type, i + 1, {}});
            made[next].children.append(id);
        }
    }
    QList<Node> nodes;
    for (const Pending& node : made) {
        QList<Relation> relations;
        for (const QString& child : node.children) {
            relations.append(
                Relation(QStringLiteral("r-") + child, node.id, child, owner, project, std::nullopt, at, at));
        }
        nodes.append(Node(NodeId(node.id), NodeName(node.name), owner, project, node.type,
                          NodeNumber(QString::number(node.number)), std::nullopt, at, at, relations));
    }
    return nodes;
}

struct Steps {
    double openMs = 0;
    double longestMs = 0;
    double meanMs = 0;
};

// Opens the tree in a window-sized graph view and times every pan, wheel and animation step with the
// repaint it causes.
Steps measure(int nodeCount) {
    const NodeMap nodes = NodeMap::fromList(plant(nodeCount));
    const GraphViewState state = GraphViewState().copyWith(GraphStatus::fullyLoaded, nodes,
                                                           QList<NodeInput>{NodeInput{QStringLiteral("n0"), {}, {}}});
    Steps steps;
    const auto open = Watch::now();
    GraphScreenComponent component(state, nullptr, nullptr, nullptr);
    component.resize(1280, 720);
    component.show();
    QCoreApplication::processEvents();
    LayeredGraphView* view = component.graphView();
    view->viewport()->repaint();
    steps.openMs = msSince(open);

    double total = 0;
    int count = 0;
    const auto step = [&](const std::function<void()>& action) {
        const auto start = Watch::now();
        action();
        view->viewport()->repaint();
        const double ms = msSince(start);
        steps.longestMs = std::max(steps.longestMs, ms);
        total += ms;
        ++count;
    };
    // Zoomed out far enough that the whole tree is in sight: the worst case for painting.
    for (int notch = 0; notch < 12; ++notch) {
        step([&] {
            const QPointF at(640, 360);
            QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view->viewport(), &wheel);
        });
    }
    // Pan across in 40 steps, then zoom back in notch by notch.
    for (int i = 0; i < 40; ++i) {
        step([&] {
            ViewTransform moved = view->viewTransform();
            moved.translation += QPointF(-25, -15);
            view->setViewTransform(moved);
        });
    }
    for (int notch = 0; notch < 12; ++notch) {
        step([&] {
            const QPointF at(320, 200);
            QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view->viewport(), &wheel);
        });
    }
    steps.meanMs = total / count;
    return steps;
}

void BM_GraphViewPanAndZoom(benchmark::State& state) {
    constexpr double kTargetMs = 50;
    Steps small;
    Steps large;
    // The first views render and cache the icons; that happens once per program.
    measure(20);
    for (auto _ : state) {
        small = measure(20);
        large = measure(2000);
        state.SetIterationTime((small.openMs + large.openMs) / 1000);
    }
    state.counters["open_ms_2000"] = large.openMs;
    state.counters["longest_step_ms_20"] = small.longestMs;
    state.counters["longest_step_ms_2000"] = large.longestMs;
    state.counters["mean_step_ms_2000"] = large.meanMs;
    state.counters["longest_ratio_2000_to_20"] = large.longestMs / std::max(small.longestMs, 0.001);
    state.counters["target_met"] = large.longestMs <= kTargetMs ? 1 : 0;
}
BENCHMARK(BM_GraphViewPanAndZoom)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runWidgetBenchmarks(argc, argv);
}
