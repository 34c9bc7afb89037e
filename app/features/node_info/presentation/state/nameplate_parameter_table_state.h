#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Which row of a nameplate table is open for input: none (idle), the add row, or one row being edited.
// States compare by the edited row's id and whether a row is being added.
class NameplateParameterTableState {
public:
    enum class Kind { idle, adding, editing };

    static NameplateParameterTableState idle() { return NameplateParameterTableState(Kind::idle, std::nullopt); }
    static NameplateParameterTableState adding() { return NameplateParameterTableState(Kind::adding, std::nullopt); }
    static NameplateParameterTableState editing(QString rowId) {
        return NameplateParameterTableState(Kind::editing, std::move(rowId));
    }

    Kind kind() const { return m_kind; }
    bool isIdle() const { return m_kind == Kind::idle; }
    bool isAdding() const { return m_kind == Kind::adding; }
    // The edited row's id; none unless a row is being edited.
    const std::optional<QString>& editingId() const { return m_editingId; }

    // "NameplateParameterTableIdle", "NameplateParameterTableAdding" or "NameplateParameterTableEditing".
    QString typeName() const;
    QString toString() const;

    bool operator==(const NameplateParameterTableState& other) const {
        return m_editingId == other.m_editingId && isAdding() == other.isAdding();
    }

private:
    NameplateParameterTableState(Kind kind, std::optional<QString> editingId)
        : m_kind(kind), m_editingId(std::move(editingId)) {}

    Kind m_kind;
    std::optional<QString> m_editingId;
};

} // namespace tovrin
