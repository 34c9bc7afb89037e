/*
 * Opens two kinds of dropdown at a press: a QMenu dressed by DropdownMenuStyle, and a panel of
 * ready-made widgets inside an OverlayRoute. Each opener builds its content, asks a separate
 * function of plain numbers for the place, shows the result and returns without waiting for a
 * choice. The menu is placed in global coordinates, the custom panel in those of its window. The
 * menu finds and runs the chosen entry's action in its own handler.
 */
#include "core/presentation/util/dropdown_opener.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/util/dropdown_menu_style.h"
#include "core/presentation/util/overlay_route.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/uncaught_error.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

namespace tovrin {

namespace {

constexpr int kTapGap = 10;
// Kept free between the menu's panel and the edges of the window.
constexpr int kWindowPadding = 8;
constexpr qreal kPanelRadius = 8;
constexpr int kPanelElevation = 8;
constexpr int kPanelPadding = 8;

QColor panelDividerColor() {
    return QColor::fromRgba(0xFFD0DCE8);
}

// The window's content area in global coordinates. Without a window the primary screen's free area
// stands in, and without a screen a fixed rectangle, so that placing has bounds to work with.
QRect globalRectOf(const QWidget* window) {
    if (window != nullptr) {
        return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
}

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), panelDividerColor()); }
};

// The custom dropdown's panel: white, rounded, a list as tall as its items up to the room there is,
// scrolling beyond that with a thin scroll bar that is always shown.
class CustomDropdownPanel final : public QWidget {
public:
    CustomDropdownPanel(const QList<QWidget*>& items, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("customDropdownPanel"));
        // A menu to assistive technology: its items are told apart by their names.
        AccessibleSemantics::set(this, QAccessible::PopupMenu);
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("customDropdownList"));
        auto* listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(0);
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i] == nullptr) {
                continue;
            }
            // Asks the layout rather than i, because null items are skipped: {null, A, null, B}
            // gives A, divider, B, with no divider first or doubled.
            if (listLayout->count() > 0) {
                listLayout->addWidget(new Divider(list));
            }
            // The layout makes the item a child of the list, so from here on it is deleted with
            // the panel.
            listLayout->addWidget(items[i]);
        }
        // Takes up any spare height, so the items stay at the top at their own heights.
        listLayout->addStretch(1);

        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        // The items take the keyboard (the area scrolls to the focused one); the area itself is no stop.
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_scroll->setWidget(list);
        // The panel paints the background, with its corners; the scroll area fills square by default.
        m_scroll->viewport()->setAutoFillBackground(false);
        // Has to come after setWidget, which turns the list's background filling on.
        list->setAutoFillBackground(false);
        // Read once, from the parent, when the panel is built; the surface colour is looked up
        // again at each paint.
        const AppColorTokens& tokens = widgetColorTokens(parent);
        m_scroll->setStyleSheet(
            QStringLiteral("QScrollArea { background: transparent; }"
                           "QScrollBar:vertical { width: 2px; background: transparent; margin: 0; }"
                           "QScrollBar::handle:vertical { background: %1; min-height: 24px; border-radius: 1px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                .arg(tokens.controlInactive.name()));

        auto* layout = new QVBoxLayout(this);
        // Padding above and below the list only; contentHeight() adds the same amount.
        layout->setContentsMargins(0, kPanelPadding, 0, kPanelPadding);
        layout->addWidget(m_scroll);
    }

    QScrollArea* scrollArea() const { return m_scroll; }

    // The height at which nothing needs scrolling: the list's hint plus 8 above and 8 below.
    int contentHeight() const {
        const QWidget* list = m_scroll->widget();
        return (list != nullptr ? list->sizeHint().height() : 0) + 2 * kPanelPadding;
    }

protected:
    // Paints only the fill. The shadow comes from OverlayRoute, which is given the same
    // kPanelRadius so that the corners agree.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
        painter.fillPath(box, widgetColorTokens(this).surface);
    }

private:
    QScrollArea* m_scroll;
};

} // namespace

// For a window of 800 by 600 at (100, 100), a press at (700, 200) is (600, 100) inside it. With
// 600 to its left and 200 to its right, a panel 200 by 150 opens leftwards at x = 400 and y = 110,
// which is (500, 210) globally.
QPoint dropdownMenuPanelPosition(const QRect& window, const QPoint& tap, const QSize& panelSize) {
    const QPoint local = tap - window.topLeft();
    const int left = local.x();
    const int right = window.width() - local.x();
    // A press nearer the right edge opens the menu towards the left, ending at the press.
    int x = left > right ? local.x() - panelSize.width() : local.x();
    int y = local.y() + kTapGap;
    // The lower bound is applied last, so a panel too large for the window keeps its left and top
    // edges visible: 320 wide in a window of 300 gives min(x, -28), then 8. std::clamp would not
    // allow such crossed bounds.
    x = std::max(kWindowPadding, std::min(x, window.width() - panelSize.width() - kWindowPadding));
    y = std::max(kWindowPadding, std::min(y, window.height() - panelSize.height() - kWindowPadding));
    return window.topLeft() + QPoint(x, y);
}

// For a window of 400 by 800, no inset and a press at (200, 300), the width is 300 and the height
// at most 800 - 290 - 80 = 430. The left edge would be 160, but only 100 is left beside the panel,
// so it goes to (100, 290).
CustomDropdownGeometry customDropdownGeometry(const QSize& windowSize, int bottomInset, const QPoint& tap) {
    CustomDropdownGeometry geometry;
    geometry.width = std::max(0, windowSize.width() - 100);
    geometry.maxHeight = std::max(0, windowSize.height() - (tap.y() - 10) - bottomInset - 80);
    // A panel this wide only fits near the left edge: move it left rather than cut it off.
    const int left = std::clamp(tap.x() - 40, 0, std::max(0, windowSize.width() - geometry.width));
    geometry.topLeft = QPoint(left, std::max(0, tap.y() - 10));
    return geometry;
}

QMenu* showDropdownMenu(QWidget* context, QPoint globalTapPosition, const QList<DropdownMenuEntry>& entries) {
    if (entries.isEmpty()) {
        return nullptr;
    }
    auto* menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("dropdownMenu"));
    auto* style = new DropdownMenuStyle;
    // QWidget::setStyle does not take ownership, so the style is made a child of the menu and goes
    // with it.
    style->setParent(menu);
    menu->setStyle(style);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Leaves the margin around the panel see-through for the painted shadow. The system's frame
    // and shadow are turned off below, as they would follow the window's rectangle.
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setFont(Font().w400().s16().toFont(menu->font()));

    const qreal ratio = context != nullptr ? context->devicePixelRatioF() : qApp->devicePixelRatio();
    const QColor iconTint = QColor::fromRgba(0xFF0B1031);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const DropdownMenuEntry& entry = entries[i];
        const QIcon icon(SvgIconRenderer::pixmap(entry.iconAssetPath, DropdownMenuStyle::kIconSize, iconTint, ratio));
        // QMenu reads a single ampersand as a mnemonic mark, so a copy of the label gets them
        // doubled; DropdownMenuStyle turns them back for display.
        QString text = entry.label;
        QAction* action = menu->addAction(icon, text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The handler matches on this plain label; the action's text, with doubled ampersands,
        // would not compare equal.
        action->setData(entry.label);
        if (i + 1 < entries.size()) {
            menu->addSeparator();
        }
    }
    // The handler runs after this function has returned, so it keeps its own copy of the entries.
    const auto shared = std::make_shared<const QList<DropdownMenuEntry>>(entries);
    QObject::connect(menu, &QMenu::triggered, menu, [menu, shared](QAction* chosen) {
        const QString label = chosen->data().toString();
        // Closed before the action runs. Deletion on close waits for the event loop, so the
        // captured entries are still there for the search below.
        menu->close();
        for (const DropdownMenuEntry& entry : *shared) {
            if (entry.label == label) {
                if (entry.action) {
                    runGuarded(QStringLiteral("dropdown menu action"), entry.action);
                }
                return;
            }
        }
    });

    const QRect area = globalRectOf(context != nullptr ? context->window() : nullptr);
    const int margin = DropdownMenuStyle::kShadowMargin;
    // Placing works with the visible panel, so the shadow margin is taken off the size here and
    // off the position below: a panel meant for (500, 210) has its menu window at (492, 202).
    const QSize panel = menu->sizeHint() - QSize(2 * margin, 2 * margin);
    menu->popup(dropdownMenuPanelPosition(area, globalTapPosition, panel) - QPoint(margin, margin));
    return menu;
}

QDialog* showCustomDropdownMenu(QWidget* context, QPoint globalTapPosition, const QList<QWidget*>& items) {
    QWidget* window = context != nullptr ? context->window() : QApplication::activeWindow();
    if (window == nullptr) {
        AppLogger::tag(QStringLiteral("DropdownOpener"))->w(QStringLiteral("No window to open a dropdown over"));
        // The items are taken over even on failure: with no panel to own them, they are deleted
        // here.
        qDeleteAll(items);
        return nullptr;
    }
    const QPoint tap = window->mapFromGlobal(globalTapPosition);
    auto* panel = new CustomDropdownPanel(items, window);
    // The route calls this at each layout, so a resized window or changed content is placed anew
    // from the same press. The tap is captured by value because this function has returned by
    // then.
    const auto place = [tap](const QSize& overlaySize, const QWidget& widget) {
        const CustomDropdownGeometry geometry = customDropdownGeometry(overlaySize, 0, tap);
        // The cast holds because the route is given this CustomDropdownPanel as its panel.
        const int content = static_cast<const CustomDropdownPanel&>(widget).contentHeight();
        // With room for 430, content of 250 gives a panel 250 high; content of 600 gives 430 and
        // scrolls.
        return QRect(geometry.topLeft, QSize(geometry.width, std::min(content, geometry.maxHeight)));
    };
    // A transparent barrier has alpha 0, so the route paints no dimming but still receives the
    // clicks outside the panel.
    auto* route = new OverlayRoute(window, panel, place, Qt::transparent, kPanelRadius, kPanelElevation);
    route->setObjectName(QStringLiteral("customDropdownMenu"));
    route->show();
    return route;
}

} // namespace tovrin
