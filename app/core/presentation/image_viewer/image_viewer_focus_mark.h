#pragma once

#include <Qt>

namespace tovrin {

// Whether a control of the viewer shows where the keyboard is: not after a click, yes after the keyboard or
// the program put the focus there; a window that was left and activated again shows what it showed before.
class ImageViewerFocusMark {
public:
    void focusIn(Qt::FocusReason reason) {
        m_shown = reason != Qt::MouseFocusReason && (reason != Qt::ActiveWindowFocusReason || m_shown);
    }
    void focusOut(Qt::FocusReason reason) { m_shown = reason == Qt::ActiveWindowFocusReason && m_shown; }
    bool shown() const { return m_shown; }

private:
    bool m_shown = false;
};

} // namespace tovrin
