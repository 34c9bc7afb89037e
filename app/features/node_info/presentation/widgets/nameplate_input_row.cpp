/*
 * Builds the body that open rows share: one line with the leading widget, the key field, the value
 * field and the check button, and under it a line with a limit notice for each field. The fields
 * come from outside and are only reparented here, so their owner has to move them out again before
 * the row is deleted, or Qt deletes them with it. A click on the check button runs onSubmit.
 */
#include "features/node_info/presentation/widgets/nameplate_input_row.h"

#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/length_limit_notice.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tovrin {

NameplateInputRow::NameplateInputRow(QWidget* leading, NameplateParameterField* keyField,
                                     NameplateParameterField* valueField, std::function<void()> onSubmit,
                                     QWidget* parent)
    : QWidget(parent), m_keyField(keyField), m_valueField(valueField) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 4, 6);
    column->setSpacing(4);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    column->addLayout(layout);
    leading->setParent(this);
    leading->setFixedWidth(kLeadingWidth);
    layout->addWidget(leading, 0, Qt::AlignVCenter);
    keyField->setParent(this);
    valueField->setParent(this);
    // setParent hides a widget, so without these calls the fields would stay invisible in the row.
    keyField->show();
    valueField->show();
    layout->addWidget(keyField, 1);
    layout->addWidget(valueField, 1);
    m_submit = new SvgIconButton(20, QStringLiteral("assets/icons/check.svg"), std::move(onSubmit),
                                 widgetColorTokens(this).accent, 4, this);
    m_submit->setObjectName(QStringLiteral("nameplateSubmitButton"));
    m_submit->setAccessibleName(tovrin::tr(QStringLiteral("nameplate.saveParameter")));
    layout->addWidget(m_submit, 0, Qt::AlignVCenter);
    // A text past its limit is kept and told under its own field.
    auto* notices = new QHBoxLayout;
    // The side margins repeat the line above: 16 for the leading column plus 8 of spacing puts the
    // key notice 24 in, under the left edge of the key field, and the button's width plus 8 ends
    // the value notice where the value field ends.
    notices->setContentsMargins(kLeadingWidth + 8, 0, m_submit->sizeHint().width() + 8, 0);
    notices->setSpacing(8);
    m_keyNotice = new LengthLimitNotice(keyField, NameplateParameterField::kMaxLength, this);
    m_valueNotice = new LengthLimitNotice(valueField, NameplateParameterField::kMaxLength, this);
    notices->addWidget(m_keyNotice, 1);
    notices->addWidget(m_valueNotice, 1);
    column->addLayout(notices);
    setTabOrder(keyField, valueField);
    setTabOrder(valueField, m_submit);
}

} // namespace tovrin
