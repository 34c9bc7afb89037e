/*
 * Lays a centred title and a close button over each other in a single grid cell.
 */
#include "features/project_sharing/presentation/widgets/bottom_sheet_header_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QGridLayout>
#include <QLabel>

namespace tovrin {

BottomSheetHeaderWidget::BottomSheetHeaderWidget(const QString& title, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("bottomSheetHeader"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    // The title is centred on the whole width, not on what the x leaves of it.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // Created before the button, so the button is stacked above it and still gets the clicks where
    // a long title reaches under it.
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("bottomSheetHeaderTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Font().w700().s18().toFont(m_title->font()));
    grid->addWidget(m_title, 0, 0, Qt::AlignCenter);
    m_close =
        new SvgIconButton(20, QStringLiteral("assets/icons/x.svg"), std::move(onClose), tokens.textPrimary, 6, this);
    m_close->setObjectName(QStringLiteral("bottomSheetHeaderClose"));
    m_close->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    // Cell 0, 0 again: a column of its own would take width from the title and push it off centre.
    grid->addWidget(m_close, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    // A lower bound only; a taller title or button can still make the header grow.
    setMinimumHeight(44);
}

} // namespace tovrin
