/*
 * Builds an ink button with the translated "copy" label, hands it the tap callback and sets its
 * semantics id as object name.
 */
#include "features/graph/presentation/widgets/copy_button_widget.h"

#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

namespace tovrin {

CopyButtonWidget::CopyButtonWidget(std::function<void()> onTap, QWidget* parent)
    : InkButton(tovrin::tr(QStringLiteral("copy")), std::move(onTap), parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kCopyConfirm));
}

} // namespace tovrin
