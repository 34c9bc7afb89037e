/*
 * Offers two radio rows for the scope of a duplicate and keeps the chosen one as a DuplicateType.
 * Clicks on the rows and calls from outside meet in select(), which brings the rows in line,
 * stores the choice and signals a change.
 */
#include "features/graph/presentation/widgets/duplicate_node_dialogue_content_widget.h"

#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/node_dialog_radio_row.h"

#include <QVBoxLayout>

namespace tovrin {

DuplicateNodeDialogueContentWidget::DuplicateNodeDialogueContentWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kDuplicateDialogContent));
    setAccessibleName(tovrin::tr(QStringLiteral("duplicate")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);

    // Starts selected to agree with the default of m_selection; nothing here calls select() to
    // bring them in line.
    m_one = new NodeDialogRadioRow(tovrin::tr(QStringLiteral("duplicateOnlyCurrentElement")), true, this);
    m_one->setObjectName(QString::fromLatin1(GraphSemanticsIds::kDuplicateOptionOne));
    m_oneAndChildren =
        new NodeDialogRadioRow(tovrin::tr(QStringLiteral("duplicateElementWithAllElements")), false, this);
    m_oneAndChildren->setObjectName(QString::fromLatin1(GraphSemanticsIds::kDuplicateOptionOneAndChildren));
    layout->addWidget(m_one);
    layout->addWidget(m_oneAndChildren);

    connect(m_one, &QAbstractButton::clicked, this, [this] { select(DuplicateType::one); });
    connect(m_oneAndChildren, &QAbstractButton::clicked, this, [this] { select(DuplicateType::oneAndChildren); });
}

void DuplicateNodeDialogueContentWidget::select(DuplicateType type) {
    // A click toggles the row; the selection, not the click, decides which row shows as chosen.
    m_one->setSelected(type == DuplicateType::one);
    m_oneAndChildren->setSelected(type == DuplicateType::oneAndChildren);
    // Comes after the row updates on purpose: clicking the chosen row again must restore its mark,
    // yet emits nothing.
    if (m_selection == type) {
        return;
    }
    // Set ahead of the signal, so slots calling selection() see the new choice.
    m_selection = type;
    Q_EMIT selectionChanged(type);
}

} // namespace tovrin
