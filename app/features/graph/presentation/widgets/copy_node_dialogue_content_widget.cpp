/*
 * Offers two radio rows for the scope of a copy and keeps the chosen one as a CopyType. Row clicks
 * and outside callers both go through select(), which updates the rows, stores the choice and
 * signals a change.
 */
#include "features/graph/presentation/widgets/copy_node_dialogue_content_widget.h"

#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/node_dialog_radio_row.h"

#include <QVBoxLayout>

namespace tovrin {

CopyNodeDialogueContentWidget::CopyNodeDialogueContentWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kCopyDialogContent));
    setAccessibleName(tovrin::tr(QStringLiteral("copy")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);

    // The initial flags have to match the default of m_selection, because the constructor doesn't
    // call select().
    m_one = new NodeDialogRadioRow(tovrin::tr(QStringLiteral("copyOnlyCurrentElement")), true, this);
    m_one->setObjectName(QString::fromLatin1(GraphSemanticsIds::kCopyOptionOne));
    m_oneAndChildren = new NodeDialogRadioRow(tovrin::tr(QStringLiteral("copyElementWithAllElements")), false, this);
    m_oneAndChildren->setObjectName(QString::fromLatin1(GraphSemanticsIds::kCopyOptionOneAndChildren));
    layout->addWidget(m_one);
    layout->addWidget(m_oneAndChildren);

    connect(m_one, &QAbstractButton::clicked, this, [this] { select(CopyType::one); });
    connect(m_oneAndChildren, &QAbstractButton::clicked, this, [this] { select(CopyType::oneAndChildren); });
}

void CopyNodeDialogueContentWidget::select(CopyType type) {
    // A click toggles the row; the selection, not the click, decides which row shows as chosen.
    m_one->setSelected(type == CopyType::one);
    m_oneAndChildren->setSelected(type == CopyType::oneAndChildren);
    // Checked only after the rows are set, so a click on the chosen row restores its mark without
    // a signal.
    if (m_selection == type) {
        return;
    }
    // Stored before the signal, so a slot that reads selection() gets the new value.
    m_selection = type;
    Q_EMIT selectionChanged(type);
}

} // namespace tovrin
