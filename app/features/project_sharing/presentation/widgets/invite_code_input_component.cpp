/*
 * Lays out the cells of an invite code in one row and turns edits of single cells into one code.
 * Each cell reports its text together with its index to onCellChanged, which moves the focus on
 * and calls the completion action once the code is full. The code is not stored; currentCode reads
 * it from the cells each time.
 */
#include "features/project_sharing/presentation/widgets/invite_code_input_component.h"

#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/invite_char_field_widget.h"

#include <QHBoxLayout>

namespace tovrin {

InviteCodeInputComponent::InviteCodeInputComponent(std::function<void(const QString&)> onCompleted, QWidget* parent)
    : QWidget(parent), m_onCompleted(std::move(onCompleted)) {
    setObjectName(QStringLiteral("InviteCodeInputComponent"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    for (int index = 0; index < kCellCount; ++index) {
        if (index > 0) {
            // Of the gaps before cells 1 to 5, only the one at index 3 is 16 wide, the others 8.
            // With cells 44 wide the row takes 264 + 32 + 16 = 312.
            layout->addSpacing(index == kCellCount / 2 ? kGroupGap : kCellGap);
        }
        // The index is captured by value, so each cell keeps its own position after the loop has
        // moved on.
        auto* cell =
            new InviteCharFieldWidget([this, index](const QString& text) { onCellChanged(index, text); }, this);
        cell->setObjectName(QStringLiteral("inviteCharField%1").arg(index + 1));
        cell->setAccessibleName(tovrin::tr(QStringLiteral("inviteCodeCharacter"),
                                           {{QStringLiteral("index"), QString::number(index + 1)},
                                            {QStringLiteral("count"), QString::number(kCellCount)}}));
        m_cells.append(cell);
        layout->addWidget(cell);
    }
    layout->addStretch(1);
    // Tab walks the cells in reading order.
    for (int index = 1; index < kCellCount; ++index) {
        setTabOrder(m_cells[index - 1], m_cells[index]);
    }
    setFocusProxy(m_cells.front());
}

// An empty cell adds nothing, so "A", "" and "B" give "AB": the length tells how many cells are
// filled, not which.
QString InviteCodeInputComponent::currentCode() const {
    QString code;
    for (const InviteCharFieldWidget* cell : m_cells) {
        code += cell->text();
    }
    return code;
}

void InviteCodeInputComponent::focusFirstCell() {
    m_cells.front()->setFocus(Qt::OtherFocusReason);
}

void InviteCodeInputComponent::onCellChanged(int index, const QString& text) {
    // An emptied cell keeps the focus, and the last cell has no next one to pass it to.
    if (!text.isEmpty() && index < kCellCount - 1) {
        m_cells[index + 1]->setFocus(Qt::TabFocusReason);
    }
    const QString code = currentCode();
    if (code.size() == kCellCount && m_onCompleted) {
        // The action may replace this view; it is deleted later, never under the cell's own signal.
        m_onCompleted(code);
    }
}

} // namespace tovrin
