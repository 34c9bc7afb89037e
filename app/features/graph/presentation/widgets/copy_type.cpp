/*
 * Turns a CopyType into its qualified name, falling back to "CopyType.one" for a value outside the
 * enumerators.
 */
#include "features/graph/presentation/widgets/copy_type.h"

namespace tovrin {

QString copyTypeToString(CopyType type) {
    switch (type) {
    case CopyType::one:
        return QStringLiteral("CopyType.one");
    case CopyType::oneAndChildren:
        return QStringLiteral("CopyType.oneAndChildren");
    }
    return QStringLiteral("CopyType.one");
}

} // namespace tovrin
