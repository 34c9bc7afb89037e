/*
 * Describes a table state as text: a name chosen by its kind, then the edited row's id in
 * parentheses.
 */
#include "features/node_info/presentation/state/nameplate_parameter_table_state.h"

namespace tovrin {

QString NameplateParameterTableState::typeName() const {
    switch (m_kind) {
    case Kind::idle:
        return QStringLiteral("NameplateParameterTableIdle");
    case Kind::adding:
        return QStringLiteral("NameplateParameterTableAdding");
    case Kind::editing:
        return QStringLiteral("NameplateParameterTableEditing");
    }
    // Reached only by a value outside the enum.
    return QString();
}

QString NameplateParameterTableState::toString() const {
    if (m_editingId) {
        // Editing row r1 gives "NameplateParameterTableEditing(r1)".
        return typeName() + QStringLiteral("(") + *m_editingId + QStringLiteral(")");
    }
    return typeName() + QStringLiteral("()");
}

} // namespace tovrin
