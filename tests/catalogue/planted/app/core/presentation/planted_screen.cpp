// A screen that names one key the catalogue beside it lacks: the catalogue check must report it, and
// only it.
#include "core/util/translations.h"

namespace tovrin {

QString plantedTitle(bool saved) {
    return tovrin::tr(saved ? QStringLiteral("planted.presentSaved") : QStringLiteral("planted.presentDraft"));
}

QString plantedMessage() {
    return tovrin::tr(QStringLiteral("planted.missingKey"), {{QStringLiteral("count"), QStringLiteral("2")}});
}

} // namespace tovrin
