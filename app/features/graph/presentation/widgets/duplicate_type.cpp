/*
 * Turns a DuplicateType into its qualified name, with "DuplicateType.one" as the result for a
 * value outside the enumerators.
 */
#include "features/graph/presentation/widgets/duplicate_type.h"

namespace tovrin {

QString duplicateTypeToString(DuplicateType type) {
    switch (type) {
    case DuplicateType::one:
        return QStringLiteral("DuplicateType.one");
    case DuplicateType::oneAndChildren:
        return QStringLiteral("DuplicateType.oneAndChildren");
    }
    return QStringLiteral("DuplicateType.one");
}

} // namespace tovrin
