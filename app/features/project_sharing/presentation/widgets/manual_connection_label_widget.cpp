/*
 * A label preset for form captions; the plain text format makes markup characters in the given
 * text show literally instead of being read as rich text.
 */
#include "features/project_sharing/presentation/widgets/manual_connection_label_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"

namespace tovrin {

ManualConnectionLabelWidget::ManualConnectionLabelWidget(const QString& label, QWidget* parent)
    : QLabel(label, parent) {
    setObjectName(QStringLiteral("ManualConnectionLabelWidget"));
    setTextFormat(Qt::PlainText);
    setFont(Font().w500().s14().toFont(font()));
}

} // namespace tovrin
