/*
 * Lays out an icon and a wrapping text in one row, both in the secondary text colour, with the
 * text readable to accessibility tools and findable by its object name.
 */
#include "features/project_sharing/presentation/widgets/share_info_note_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tovrin {

ShareInfoNoteWidget::ShareInfoNoteWidget(const QString& text, const QString& semanticsIdentifier, QWidget* parent)
    : QWidget(parent) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Aligned to the top so the icon stays beside the first line when the text wraps onto several.
    row->addWidget(new CIcon(16, QStringLiteral("assets/icons/info-circle.svg"), tokens.textSecondary, this), 0,
                   Qt::AlignTop);
    m_text = new QLabel(text, this);
    m_text->setObjectName(semanticsIdentifier);
    m_text->setAccessibleName(text);
    m_text->setWordWrap(true);
    m_text->setFont(Font().w400().s12().toFont(m_text->font()));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, tokens.textSecondary);
    m_text->setPalette(palette);
    // The stretch gives the label all the width the icon leaves, which is the width its text wraps
    // to.
    row->addWidget(m_text, 1);
}

} // namespace tovrin
