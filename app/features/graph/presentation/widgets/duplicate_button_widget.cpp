/*
 * Builds an ink button with the translated "duplicate" label, hands it the tap callback and sets
 * its semantics id as object name.
 */
#include "features/graph/presentation/widgets/duplicate_button_widget.h"

#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

namespace tovrin {

DuplicateButtonWidget::DuplicateButtonWidget(std::function<void()> onTap, QWidget* parent)
    : InkButton(tovrin::tr(QStringLiteral("duplicate")), std::move(onTap), parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kDuplicateConfirm));
}

} // namespace tovrin
