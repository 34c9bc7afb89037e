/*
 * Stacks a spinner and a text label between two equal stretches, so the pair stays vertically
 * centred at whatever height the view gets; the text is empty until setText fills it.
 */
#include "features/database_recovery/presentation/widgets/recovery_progress_view.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

RecoveryProgressView::RecoveryProgressView(const QString& viewName, const QString& textName, QWidget* parent)
    : QWidget(parent) {
    setObjectName(viewName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addStretch(1);
    auto* spinner = new Loading(this);
    spinner->setFixedHeight(56);
    layout->addWidget(spinner);
    // The colour is looked up through the parent given to the constructor, not through this view,
    // and the label is kept so that setText can change it later.
    m_text =
        styledLabel(QString(), Font().w500().s16().toFont(), widgetColorTokens(parent).textPrimary, textName, this);
    m_text->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_text);
    layout->addStretch(1);
}

void RecoveryProgressView::setText(const QString& text) {
    m_text->setText(text);
}

} // namespace tovrin
