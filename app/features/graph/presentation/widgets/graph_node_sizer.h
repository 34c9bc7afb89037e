#pragma once

#include "features/graph/presentation/state/node_input.h"
#include "features/graph/presentation/state/node_map.h"

#include <QFont>
#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

class TextMeasurer;

// Sizes the graph's nodes from their texts so every box fits its name and its label, with room at the
// right of a childless node (not a part) for its plus button. A name wider than kMaxNameWidth does not
// widen its node further: the box shows it on two lines, cut with an ellipsis, so that one long name
// does not shrink a fitted graph past reading. Measures afresh on every call.
class GraphNodeSizer {
public:
    // Every node is this high; this is also the narrowest a node gets.
    static constexpr qreal kNodeHeight = 117;
    static constexpr qreal kMinimumWidth = 100;
    // The room at the right of a childless node (not a part) in which its view places the plus button.
    static constexpr qreal kPlusButtonRoom = 40;
    // The box's inner margins (14 each side) and border (2 each side) around the name.
    static constexpr qreal kNamePadding = 28 + 4;
    // The options icon and the gap before it, after the label.
    static constexpr qreal kLabelExtra = 16 + 4;
    static constexpr qreal kLetterSpacing = 0.3;
    // The widest a name makes its box (before the padding).
    static constexpr qreal kMaxNameWidth = 240;

    // Without a measurer the fonts' own metrics measure.
    explicit GraphNodeSizer(std::shared_ptr<const TextMeasurer> measurer = nullptr);

    // One input per node, in map order.
    QList<NodeInput> convertNodesToNodeInputs(const NodeMap& nodes) const;
    // The text's width on one line in the style, its letter spacing set to 0.3.
    qreal calculateTextWidth(const QString& text, const QFont& style) const;

    // The sizer as the state's converter.
    NodeInputConverter converter() const;

private:
    std::shared_ptr<const TextMeasurer> m_measurer;
};

} // namespace tovrin
