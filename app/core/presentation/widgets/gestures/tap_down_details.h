#pragma once

#include <QPoint>

namespace tovrin {

// Where a press landed, in screen coordinates; handed from a gesture to the menu it opens.
struct TapDownDetails {
    QPoint globalPosition;

    bool operator==(const TapDownDetails&) const = default;
};

} // namespace tovrin
