/*
 * Frames a line edit owned by the tab together with a check button and a notice about the length
 * limit. The constructor moves the input into the frame and wires the button to the submit
 * callback. The border colour follows the error state, which the tab can change later through the
 * setter without rebuilding the field.
 */
#include "features/node_info/presentation/widgets/performance_inline_parameter_text_field_widget.h"

#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/length_limit_notice.h"
#include "features/node_info/presentation/widgets/performance_tab_widget.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tovrin {

PerformanceInlineParameterTextFieldWidget::PerformanceInlineParameterTextFieldWidget(QLineEdit* input, bool showsError,
                                                                                     std::function<void()> onSubmit,
                                                                                     QWidget* parent)
    : QFrame(parent), m_input(input), m_error(!showsError) {
    setObjectName(QStringLiteral("performanceNewParameterField"));
    setAccessibleName(tovrin::tr(QStringLiteral("parameterName")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 4, 4);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    column->addLayout(row);
    // The input becomes a child of this field, so Qt deletes it along with the field unless it has
    // been given another parent first. It must not be null.
    m_input->setParent(this);
    row->addWidget(m_input, 1);
    // Changing a widget's parent hides it, so it has to be shown again.
    m_input->show();
    m_submit = new SvgIconButton(
        20, QStringLiteral("assets/icons/check.svg"),
        [onSubmit = std::move(onSubmit)] {
            if (onSubmit) {
                onSubmit();
            }
        },
        widgetColorTokens(this).accent, 6, this);
    m_submit->setObjectName(QStringLiteral("performanceNewParameterSubmit"));
    m_submit->setAccessibleName(tovrin::tr(QStringLiteral("performance.saveParameter")));
    m_submit->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_submit);
    column->addWidget(new LengthLimitNotice(m_input, PerformanceTabWidget::kMaxLength, this));
    // The member starts as the opposite of showsError, so this first call gets past the equality
    // check and sets the style. With equal values the field would start without its border.
    setShowsError(showsError);
}

void PerformanceInlineParameterTextFieldWidget::setShowsError(bool error) {
    // Setting a style sheet makes Qt work out the widget's style again, so an unchanged state is
    // left alone.
    if (m_error == error) {
        return;
    }
    m_error = error;
    const AppColorTokens& tokens = widgetColorTokens(this);
    setStyleSheet(QStringLiteral("QFrame#performanceNewParameterField { border: 1px solid %1; border-radius: %2px; "
                                 "background: %3; }")
                      .arg(error ? tokens.error.name() : tokens.accent.name())
                      .arg(kCornerRadius)
                      .arg(tokens.surface.name()));
}

} // namespace tovrin
