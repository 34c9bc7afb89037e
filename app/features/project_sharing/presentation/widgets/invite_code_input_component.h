#pragma once

#include <QList>
#include <QWidget>

#include <functional>

namespace tovrin {

class InviteCharFieldWidget;

// The six cells of an invite code in one centred row, read in two groups of three. A character typed
// into a cell moves the focus to the next one; whenever the six cells hold six characters together,
// the code goes to `onCompleted`, also again after a correction. Deleting leaves the focus where it is.
class InviteCodeInputComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCellCount = 6;
    static constexpr int kCellGap = 8;
    static constexpr int kGroupGap = 16;

    explicit InviteCodeInputComponent(std::function<void(const QString&)> onCompleted, QWidget* parent = nullptr);

    // The cells' texts joined in order.
    QString currentCode() const;
    InviteCharFieldWidget* cell(int index) const { return m_cells.value(index); }
    const QList<InviteCharFieldWidget*>& cells() const { return m_cells; }
    // Puts the focus into the first cell.
    void focusFirstCell();

private:
    void onCellChanged(int index, const QString& text);

    std::function<void(const QString&)> m_onCompleted;
    QList<InviteCharFieldWidget*> m_cells;
};

} // namespace tovrin
