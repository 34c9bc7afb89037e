#pragma once

namespace tovrin {

// Graphics items are not in Qt's accessibility tree: this makes the layered graph view announce the
// buttons of its nodes as its children (name, button role, place on the screen, press action), so that
// assistive technology and automation reach them like any other button. Called by every graph view;
// installs once.
void installGraphViewAccessibility();

} // namespace tovrin
