/*
 * Sorts the answer by its form: file URL, other URL, or plain path.
 */
#include "core/infrastructure/desktop/save_destination.h"

#include <QUrl>

namespace tovrin {

std::optional<QString> localSaveDestination(const QString& chosen) {
    if (chosen.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QString local = QUrl(chosen).toLocalFile();
        return local.isEmpty() ? std::nullopt : std::optional<QString>(local);
    }
    if (chosen.contains(QStringLiteral("://"))) {
        return std::nullopt;
    }
    return chosen;
}

} // namespace tovrin
