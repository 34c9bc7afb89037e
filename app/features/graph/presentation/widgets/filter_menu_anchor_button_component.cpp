/*
 * Keeps a funnel button and the menu it opens in step with one filter type. A tap runs toggleMenu;
 * openMenu builds the toggles, works out a place for them from the button's position and shows
 * them in a route laid over the window, and the toggles' own callback leads back to closeMenu. The
 * route and the toggles are held by QPointer, so the menu counts as closed once the route is
 * destroyed.
 */
#include "features/graph/presentation/widgets/filter_menu_anchor_button_component.h"

#include "core/presentation/util/overlay_route.h"
#include "features/graph/presentation/widgets/filter_button_widget.h"
#include "features/graph/presentation/widgets/graph_filter_toggles_widget.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QHBoxLayout>

namespace tovrin {

namespace {

constexpr int kFilterMenuGap = 8;
constexpr int kFilterMenuMargin = 8;
constexpr qreal kFilterMenuRadius = 12;
constexpr int kFilterMenuElevation = 6;

} // namespace

bool FilterMenuAnchorButtonComponent::isFiltering(NodeType filterType) {
    // Rests on the order of the NodeType values: moving a type across part changes whether the
    // button lights up.
    return static_cast<int>(filterType) < static_cast<int>(NodeType::part);
}

FilterMenuAnchorButtonComponent::FilterMenuAnchorButtonComponent(
    NodeType filterType, std::function<void(NodeType, bool)> onFilterTypeChanged, QWidget* parent)
    : QWidget(parent), m_filterType(filterType), m_onFilterTypeChanged(std::move(onFilterTypeChanged)) {
    setObjectName(QStringLiteral("filterMenuAnchor"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The accessibility label is the system's own text.
    m_button = new FilterButtonWidget(
        QStringLiteral("assets/icons/filter-funnel.svg"), isFiltering(filterType), QStringLiteral("Filter nodes"),
        [this] { toggleMenu(); }, this);
    m_button->setObjectName(QString::fromLatin1(GraphSemanticsIds::kFilterButton));
    layout->addWidget(m_button);
}

FilterMenuAnchorButtonComponent::~FilterMenuAnchorButtonComponent() {
    // The menu belongs to the window, not to the button: it goes with the button.
    if (m_route) {
        // Deferred deletion lets a call still running inside the route return before the route is
        // destroyed.
        m_route->deleteLater();
    }
}

GraphFilterTogglesWidget* FilterMenuAnchorButtonComponent::menu() const {
    return m_route ? m_menu.data() : nullptr;
}

// Updates the button and an open menu, but does not itself call m_onFilterTypeChanged, so the
// owner can pass a new value down without being notified by this method.
void FilterMenuAnchorButtonComponent::setFilterType(NodeType filterType) {
    m_filterType = filterType;
    m_button->setHighlighted(isFiltering(filterType));
    if (GraphFilterTogglesWidget* open = menu()) {
        open->setFilterType(filterType);
    }
}

void FilterMenuAnchorButtonComponent::toggleMenu() {
    if (isMenuOpen()) {
        closeMenu();
    } else {
        openMenu();
    }
}

void FilterMenuAnchorButtonComponent::closeMenu() {
    if (m_route) {
        // m_route is not reset here: it turns null when the route is destroyed, and until then
        // isMenuOpen() stays true.
        m_route->reject();
    }
}

void FilterMenuAnchorButtonComponent::openMenu() {
    QWidget* window = this->window();
    if (window == nullptr || isMenuOpen()) {
        return;
    }
    QPointer<FilterMenuAnchorButtonComponent> guard(this);
    auto* toggles = new GraphFilterTogglesWidget(m_filterType, m_onFilterTypeChanged, [guard] {
        if (guard) {
            guard->closeMenu();
        }
    });
    // Taken once in window coordinates and captured by value, so an open menu does not follow a
    // button that moves later.
    const QRect anchor(m_button->mapTo(window, QPoint(0, 0)), m_button->size());
    // Above the button, its right edge on the button's, inside the window.
    const auto place = [anchor](const QSize& overlaySize, const QWidget& panel) {
        const QSize wanted = panel.sizeHint().boundedTo(
            QSize(GraphFilterTogglesWidget::kMaxWidth, GraphFilterTogglesWidget::kMaxHeight));
        const int width = std::min(wanted.width(), std::max(0, overlaySize.width() - 2 * kFilterMenuMargin));
        const int height = std::min(wanted.height(), std::max(0, overlaySize.height() - 2 * kFilterMenuMargin));
        // QRect::right() is left + width - 1, hence the + 1. With the button at x 300 and 44 wide,
        // a menu 200 wide starts at 344 - 200 = 144. The std::max keeps the upper bound from
        // falling below the lower one, which std::clamp requires.
        const int x = std::clamp(anchor.right() + 1 - width, kFilterMenuMargin,
                                 std::max(kFilterMenuMargin, overlaySize.width() - kFilterMenuMargin - width));
        // With the button's top at 700 and a height of 300 the menu starts at 392; with the top at
        // 200 the result is -108, which is raised to the margin of 8, and the menu then covers the
        // button.
        const int y = std::clamp(anchor.top() - kFilterMenuGap - height, kFilterMenuMargin,
                                 std::max(kFilterMenuMargin, overlaySize.height() - kFilterMenuMargin - height));
        return QRect(x, y, width, height);
    };
    auto* route = new OverlayRoute(window, toggles, place, Qt::transparent, kFilterMenuRadius, kFilterMenuElevation);
    route->setObjectName(QStringLiteral("graphFilterMenu"));
    route->setAccessibleName(toggles->accessibleName());
    // Both pointers are set before show(), so menu() already answers for code that runs while the
    // route appears.
    m_route = route;
    m_menu = toggles;
    route->show();
}

} // namespace tovrin
