#pragma once

#include "features/graph/presentation/widgets/duplicate_type.h"

#include <QWidget>

namespace tovrin {

class NodeDialogRadioRow;

// The body of the duplicate dialog: the choice between the node alone and the node with everything
// below it, the first selected when the dialog opens. A tap on a row selects it.
class DuplicateNodeDialogueContentWidget final : public QWidget {
    Q_OBJECT
public:
    explicit DuplicateNodeDialogueContentWidget(QWidget* parent = nullptr);

    DuplicateType selection() const { return m_selection; }
    void select(DuplicateType type);

    NodeDialogRadioRow* oneRow() const { return m_one; }
    NodeDialogRadioRow* oneAndChildrenRow() const { return m_oneAndChildren; }

Q_SIGNALS:
    void selectionChanged(tovrin::DuplicateType type);

private:
    DuplicateType m_selection = DuplicateType::one;
    NodeDialogRadioRow* m_one = nullptr;
    NodeDialogRadioRow* m_oneAndChildren = nullptr;
};

} // namespace tovrin
