#pragma once

#include "features/graph/presentation/widgets/copy_type.h"

#include <QWidget>

namespace tovrin {

class NodeDialogRadioRow;

// The body of the copy dialog: the choice between the node alone and the node with everything
// below it, the first selected when the dialog opens. A tap on a row selects it.
class CopyNodeDialogueContentWidget final : public QWidget {
    Q_OBJECT
public:
    explicit CopyNodeDialogueContentWidget(QWidget* parent = nullptr);

    CopyType selection() const { return m_selection; }
    void select(CopyType type);

    NodeDialogRadioRow* oneRow() const { return m_one; }
    NodeDialogRadioRow* oneAndChildrenRow() const { return m_oneAndChildren; }

Q_SIGNALS:
    void selectionChanged(tovrin::CopyType type);

private:
    CopyType m_selection = CopyType::one;
    NodeDialogRadioRow* m_one = nullptr;
    NodeDialogRadioRow* m_oneAndChildren = nullptr;
};

} // namespace tovrin
