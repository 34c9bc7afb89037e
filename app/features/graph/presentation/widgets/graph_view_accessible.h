#pragma once

namespace tovrin {

// Graphics items are not in Qt's accessibility tree: this makes the layered graph view announce itself
// as a list of its nodes, each an item named "<type> <name>" that presses open its details, shows its
// options and takes the focus, with its buttons (name, button role, place on the screen, press action)
// as its children, so that assistive technology and automation reach them like any other control.
// Called by every graph view; installs once.
void installGraphViewAccessibility();

} // namespace tovrin
