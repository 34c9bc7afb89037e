/*
 * Turns a search hit into what a row shows: an icon widget, a kind name and a subtitle. Node hits
 * get a small widget that paints a coloured square, other kinds an icon file picked by their type.
 * Everything is worked out from the stored copy of the hit on each call, so nothing is cached.
 */
#include "features/graph/presentation/widgets/search_item_presentation.h"

#include "core/presentation/extensions/node_type_presentation.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QPainter>
#include <QWidget>

namespace tovrin {

namespace {

// A node hit's icon: the type's colour in a small rounded square.
class SearchNodeTypeSquare final : public QWidget {
public:
    SearchNodeTypeSquare(const QColor& fill, QWidget* parent) : QWidget(parent), m_fill(fill) {
        // 18 + 2 * 3 = 24, the same as kIconSize, so a node's square takes as much room as the
        // icon of another kind.
        const int side = SearchItemPresentation::kNodeSquare + 2 * SearchItemPresentation::kNodeSquareMargin;
        setFixedSize(side, side);
        setAttribute(Qt::WA_TranslucentBackground);
        // Makes the colour readable through QObject::property(), without access to this file-local
        // class.
        setProperty("fillColor", fill);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const qreal margin = SearchItemPresentation::kNodeSquareMargin;
        painter.drawRoundedRect(
            QRectF(margin, margin, SearchItemPresentation::kNodeSquare, SearchItemPresentation::kNodeSquare),
            SearchItemPresentation::kNodeSquareRadius, SearchItemPresentation::kNodeSquareRadius);
    }

private:
    QColor m_fill;
};

} // namespace

SearchItemPresentation SearchItemPresentation::fromEntity(const SearchItem& item) {
    return SearchItemPresentation(item);
}

QColor SearchItemPresentation::nodeColor() const {
    // The type is optional even on a node hit, so it is read only after the check.
    return m_item.nodeType ? color(*m_item.nodeType) : QColor::fromRgba(kUntypedNodeColor);
}

QWidget* SearchItemPresentation::buildIcon(QWidget* parent) const {
    QWidget* icon = nullptr;
    if (m_item.type == SearchItemType::node) {
        icon = new SearchNodeTypeSquare(nodeColor(), parent);
    } else {
        icon = new CIcon(kIconSize, searchItemTypeIconPath(m_item.type), QColor::fromRgba(kIconColor), parent);
    }
    // Both kinds of icon carry the same object name, so a lookup by name finds either. The parent,
    // when given, owns the widget.
    icon->setObjectName(QString::fromLatin1(GraphSemanticsIds::kSearchItemIcon));
    return icon;
}

QString SearchItemPresentation::localizedType() const {
    return tovrin::tr(searchItemTypeKey(m_item.type));
}

QString SearchItemPresentation::subtitle() const {
    // Names "Plant" and "Motor A" give "Plant / Motor A". An empty list would join to an empty
    // string, hence the fallback.
    return m_item.breadcrumbs.isEmpty() ? localizedType() : m_item.breadcrumbs.join(QStringLiteral(" / "));
}

} // namespace tovrin
