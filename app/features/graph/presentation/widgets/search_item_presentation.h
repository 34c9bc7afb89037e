#pragma once

#include "features/graph/domain/entities/search_item.h"

#include <QColor>
#include <QString>

class QWidget;

namespace tovrin {

// How one search hit looks: its icon and the translated name of its kind.
class SearchItemPresentation {
public:
    // A node hit: a square in the node type's colour (this one without a type), inside a margin.
    static constexpr QRgb kUntypedNodeColor = 0xFF4B5565;
    static constexpr int kNodeSquare = 18;
    static constexpr qreal kNodeSquareRadius = 3;
    static constexpr int kNodeSquareMargin = 3;
    // Every other kind: its icon in this colour.
    static constexpr QRgb kIconColor = 0xFF0B1031;
    static constexpr qreal kIconSize = 24;

    static SearchItemPresentation fromEntity(const SearchItem& item);

    const SearchItem& item() const { return m_item; }
    // The icon at the start of the hit's row, made for parent.
    QWidget* buildIcon(QWidget* parent) const;
    // The kind's name in the user's language ("Node", "Events", "General data", …).
    QString localizedType() const;
    // The path of node names to the hit joined by " / ", or the kind's name when there is none.
    QString subtitle() const;
    // The colour of a node hit's square.
    QColor nodeColor() const;

private:
    explicit SearchItemPresentation(SearchItem item) : m_item(std::move(item)) {}

    SearchItem m_item;
};

} // namespace tovrin
