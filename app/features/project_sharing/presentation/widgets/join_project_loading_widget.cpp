/*
 * Builds a spinner over a line of text, once, in the constructor. There is no setter for the text
 * here: JoinProjectScreen creates a new view for each loading state it shows.
 */
#include "features/project_sharing/presentation/widgets/join_project_loading_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

JoinProjectLoadingWidget::JoinProjectLoadingWidget(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("JoinProjectLoadingWidget"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    m_spinner = new CircularProgressIndicator(32, 3, std::nullopt, 0, this);
    m_spinner->setObjectName(QStringLiteral("joinProjectLoadingSpinner"));
    m_text = new QLabel(text, this);
    m_text->setObjectName(QStringLiteral("joinProjectLoadingText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setFont(Font().w500().s14().toFont(font()));
    // The palette is copied, changed and set back, so that only the text colour differs from the
    // label's own.
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, tokens.textSecondary);
    m_text->setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addStretch(1);
    // The spinner is centred by the layout, while the label takes the full width, so that it can
    // wrap, and centres its text itself.
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_text);
    layout->addStretch(1);
    // What the screen is doing is read out as the view's name.
    setAccessibleName(text);
}

} // namespace tovrin
