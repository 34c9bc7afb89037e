#pragma once

namespace tovrin {

// The node-details tab bar as assistive technology should hear it: a page tab list whose tabs say which
// one is selected and select themselves on a press action, as a click does (a checkable button would
// offer a toggle that marks a tab checked without changing the page). Called by every tab bar; installs
// once.
void installNodeInfoTabAccessibility();

} // namespace tovrin
