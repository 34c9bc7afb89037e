#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace tovrin {

class LengthLimitNotice;
class NameplateParameterField;
class SvgIconButton;

// The common body of the nameplate table's open rows (the add row and a row being edited): a leading
// column, the key field, the value field and the check icon that submits. The two fields belong to the
// table (they keep what was typed while the rows are rebuilt); a row only shows them.
class NameplateInputRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeadingWidth = 16;

    NameplateParameterField* keyField() const { return m_keyField; }
    NameplateParameterField* valueField() const { return m_valueField; }
    SvgIconButton* submitButton() const { return m_submit; }
    // The messages of a key or a value past its limit (hidden while within it).
    LengthLimitNotice* keyNotice() const { return m_keyNotice; }
    LengthLimitNotice* valueNotice() const { return m_valueNotice; }

protected:
    NameplateInputRow(QWidget* leading, NameplateParameterField* keyField, NameplateParameterField* valueField,
                      std::function<void()> onSubmit, QWidget* parent);

private:
    NameplateParameterField* m_keyField;
    NameplateParameterField* m_valueField;
    SvgIconButton* m_submit;
    LengthLimitNotice* m_keyNotice = nullptr;
    LengthLimitNotice* m_valueNotice = nullptr;
};

} // namespace tovrin
