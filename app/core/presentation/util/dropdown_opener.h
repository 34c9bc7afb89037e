#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QDialog;
class QMenu;
class QWidget;

namespace tovrin {

// One entry of a dropdown menu: its label, its icon (an asset path) and what choosing it does.
// Labels are distinct within a menu: a choice is matched back to its entry by label.
struct DropdownMenuEntry {
    QString label;
    QString iconAssetPath;
    std::function<void()> action;
};

// Opens the menu of entries, in their order, 10 below the press at globalTapPosition (opening to the
// left of it when the press is in the right half of the window), kept inside the window. Choosing an
// entry closes the menu and runs its action; dismissing runs nothing. Returns the menu (it deletes
// itself when closed); null when there are no entries.
QMenu* showDropdownMenu(QWidget* context, QPoint globalTapPosition, const QList<DropdownMenuEntry>& entries);

// Opens a panel of ready-made item views (with dividers between them) near the press, over a clear
// barrier that closes it when clicked outside. Items handle their own clicks; one that should close
// the menu closes the returned route (RouteCloser from inside it). Null when there is no window.
QDialog* showCustomDropdownMenu(QWidget* context, QPoint globalTapPosition, const QList<QWidget*>& items);

// Where the anchored menu's panel goes: window and tap in the same coordinates.
QPoint dropdownMenuPanelPosition(const QRect& window, const QPoint& tap, const QSize& panelSize);

struct CustomDropdownGeometry {
    QPoint topLeft;
    int width = 0;
    int maxHeight = 0;

    bool operator==(const CustomDropdownGeometry&) const = default;
};

// The custom dropdown's panel for a window of windowSize, a bottom inset and a tap in window
// coordinates: width W − 100, at most H − (y − 10) − B − 80 high, its corner at (x − 40, y − 10),
// moved left or up only as far as needed to stay inside the window.
CustomDropdownGeometry customDropdownGeometry(const QSize& windowSize, int bottomInset, const QPoint& tap);

} // namespace tovrin
