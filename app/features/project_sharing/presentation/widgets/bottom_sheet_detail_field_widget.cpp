/*
 * Builds a caption over a bordered row with a value and a copy button, and keeps the drawn value
 * to one line. The full value stays in m_value, and the label only ever gets a version cut to the
 * present width, made anew on each resize.
 */
#include "features/project_sharing/presentation/widgets/bottom_sheet_detail_field_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

BottomSheetDetailFieldWidget::BottomSheetDetailFieldWidget(const QString& label, const QString& value,
                                                           std::function<void()> onCopy, QWidget* parent)
    : QWidget(parent), m_label(label), m_value(value) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption = new QLabel(label, this);
    caption->setObjectName(QStringLiteral("detailFieldLabel"));
    caption->setFont(Font().w500().s14().toFont(caption->font()));
    column->addWidget(caption);

    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("detailFieldBox"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border to the box; a bare rule would also reach the label and
    // button inside it. HexArgb keeps the colour's alpha.
    m_box->setStyleSheet(QStringLiteral("#detailFieldBox { border: 1px solid %1; border-radius: 8px; }")
                             .arg(tokens.border.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(m_box);
    // The side margins and the spacing are repeated as numbers in elide(); change them together.
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(4);
    m_valueLabel = new QLabel(m_box);
    m_valueLabel->setObjectName(QStringLiteral("detailFieldValue"));
    m_valueLabel->setFont(Font().w600().s14().toFont(m_valueLabel->font()));
    m_valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_valueLabel->setMinimumWidth(0);
    // With the Ignored policy the text's own length does not count in the layout, so a long value
    // cannot widen the sheet and a cut one can shrink further.
    m_valueLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Carries the full value, even while the drawn text is cut.
    m_valueLabel->setAccessibleName(label + QStringLiteral(": ") + value);
    row->addWidget(m_valueLabel, 1);
    m_copy = new SvgIconButton(18, QStringLiteral("assets/icons/copy.svg"), std::move(onCopy), tokens.textSecondary, 8,
                               m_box);
    m_copy->setObjectName(QStringLiteral("detailFieldCopy"));
    m_copy->setAccessibleName(tovrin::tr(QStringLiteral("copy")) + QLatin1Char(' ') + label);
    row->addWidget(m_copy);
    column->addWidget(m_box);
    elide();
}

QString BottomSheetDetailFieldWidget::displayedValue() const {
    return m_valueLabel->text();
}

void BottomSheetDetailFieldWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

// Subtracts the row's left margin, right margin, spacing and the button from the width: at 320
// with a button hint of 34, 266 pixels remain. Without a width yet, 10000 stands for no limit. A
// very narrow field gives 0 and not a negative number.
void BottomSheetDetailFieldWidget::elide() {
    // From the field's own width: the box and the label get theirs only after this resize.
    const int available = width() > 0 ? std::max(0, width() - 12 - 4 - 4 - m_copy->sizeHint().width()) : 10000;
    // Cuts m_value and not the label's text, so the lost characters return when the field grows.
    m_valueLabel->setText(QFontMetrics(m_valueLabel->font()).elidedText(m_value, Qt::ElideRight, available));
}

} // namespace tovrin
