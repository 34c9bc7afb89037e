#pragma once

#include "features/graph/domain/entities/search_item.h"
#include "features/graph/presentation/widgets/graph_pressable.h"

#include <functional>

namespace tovrin {

// One hit of the project search: its icon, the matched text as the title and, under it, the path of
// node names to the hit (or the kind's name when there is none). A tap hands the hit to the action.
class SearchItemTileWidget final : public GraphPressable {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 8;
    static constexpr int kIconGap = 16;
    static constexpr int kLineGap = 2;
    static constexpr int kMinHeight = 56;

    SearchItemTileWidget(SearchItem item, std::function<void(const SearchItem&)> onTap, QWidget* parent = nullptr);

    const SearchItem& item() const { return m_item; }
    QString title() const { return m_item.matchedText; }
    const QString& subtitle() const { return m_subtitle; }
    QWidget* icon() const { return m_icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect textArea() const;

    SearchItem m_item;
    QString m_subtitle;
    std::function<void(const SearchItem&)> m_onTap;
    QWidget* m_icon = nullptr;
    QFont m_titleFont;
    QFont m_subtitleFont;
};

} // namespace tovrin
