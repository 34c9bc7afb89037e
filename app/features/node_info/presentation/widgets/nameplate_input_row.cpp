#include "features/node_info/presentation/widgets/nameplate_input_row.h"

#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"

#include <QHBoxLayout>

namespace tovrin {

NameplateInputRow::NameplateInputRow(QWidget* leading, NameplateParameterField* keyField,
                                     NameplateParameterField* valueField, std::function<void()> onSubmit,
                                     QWidget* parent)
    : QWidget(parent), m_keyField(keyField), m_valueField(valueField) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 4, 6);
    layout->setSpacing(8);
    leading->setParent(this);
    leading->setFixedWidth(kLeadingWidth);
    layout->addWidget(leading, 0, Qt::AlignVCenter);
    keyField->setParent(this);
    valueField->setParent(this);
    keyField->show();
    valueField->show();
    layout->addWidget(keyField, 1);
    layout->addWidget(valueField, 1);
    m_submit = new SvgIconButton(20, QStringLiteral("assets/icons/check.svg"), std::move(onSubmit),
                                 widgetColorTokens(this).accent, 4, this);
    m_submit->setObjectName(QStringLiteral("nameplateSubmitButton"));
    m_submit->setAccessibleName(tovrin::tr(QStringLiteral("nameplate.saveParameter")));
    layout->addWidget(m_submit, 0, Qt::AlignVCenter);
    setTabOrder(keyField, valueField);
    setTabOrder(valueField, m_submit);
}

} // namespace tovrin
