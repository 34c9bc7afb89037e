#pragma once

#include <QString>

namespace tovrin {

// The label of the in-app history as a source.
inline const QString kCurrentSessionInMemoryLabel = QStringLiteral("Current Session (in-memory)");

// The part of a path after its last "/" (the whole path when it has none).
inline QString logSourceLabelForPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace tovrin
