/*
 * Builds a fixed column of widgets once, in the constructor: icon, title, box and two buttons. The
 * three text labels come from joinFoundLabel, so they share one way of setting font and colour.
 * The colours are read from the tokens during construction and are not read again here. Each
 * callback is moved into its button and nothing is kept of it in the widget, so what a press leads
 * to is decided by whoever created the view.
 */
#include "features/project_sharing/presentation/widgets/join_project_found_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

namespace {
// Colours the text through the palette's WindowText role, which QLabel draws its text with. The
// label belongs to `parent`, so callers keep a plain pointer and never delete it.
QLabel* joinFoundLabel(const QString& text, const QFont& font, const QColor& color, const QString& name,
                       QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
} // namespace

JoinProjectFoundWidget::JoinProjectFoundWidget(const QString& projectName, std::function<void()> onJoin,
                                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("JoinProjectFoundWidget"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* icon = new ScaledIcon(64, QStringLiteral("assets/icons/check-circle.svg"), tokens.primary, this);
    icon->setObjectName(QStringLiteral("joinProjectFoundIcon"));
    QLabel* title = joinFoundLabel(tovrin::tr(QStringLiteral("projectFound")), Font().w700().s20().toFont(font()),
                                   tokens.textPrimary, QStringLiteral("projectFound"), this);
    title->setAlignment(Qt::AlignCenter);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("joinProjectFoundBox"));
    // The selector names this one box. QLabel derives from QFrame, so a bare `QFrame` rule would
    // also draw the border and background around the labels inside.
    box->setStyleSheet(QStringLiteral("QFrame#joinProjectFoundBox { background: %1; border: 1px solid %2; "
                                      "border-radius: 12px; }")
                           .arg(tokens.surfaceSubtle.name(), tokens.borderLight.name()));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 14, 16, 14);
    boxLayout->setSpacing(6);
    m_projectName = joinFoundLabel(projectName, Font().w700().s16().toFont(font()), tokens.textPrimary,
                                   QStringLiteral("joinProjectFoundName"), box);
    // Lets the box's own background show through behind the name.
    m_projectName->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* readyRow = new QHBoxLayout();
    readyRow->setSpacing(6);
    auto* check = new CIcon(16, QStringLiteral("assets/icons/check.svg"), tokens.primary, box);
    check->setObjectName(QStringLiteral("joinProjectReadyIcon"));
    QLabel* ready = joinFoundLabel(tovrin::tr(QStringLiteral("readyToSync")), Font().w500().s13().toFont(font()),
                                   tokens.textSecondary, QStringLiteral("readyToSync"), box);
    ready->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    readyRow->addWidget(check);
    // The stretch gives the text all the width the check leaves, so a long translation has room
    // before it wraps.
    readyRow->addWidget(ready, 1);
    boxLayout->addWidget(m_projectName);
    boxLayout->addLayout(readyRow);

    m_join = new InkButton(tovrin::tr(QStringLiteral("joinProject")), std::move(onJoin), this);
    m_join->setObjectName(QStringLiteral("joinProject"));
    // Read back from the button, so the spoken name and the visible text cannot differ.
    m_join->setAccessibleName(m_join->label());
    m_join->setFillColor(tokens.primary);
    m_join->setContentColor(tokens.onPrimary);
    m_cancel = new InkButton(tovrin::tr(QStringLiteral("cancel")), std::move(onCancel), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAccessibleName(m_cancel->label());
    m_cancel->setFillColor(tokens.surface);
    m_cancel->setContentColor(tokens.textPrimary);
    m_cancel->setBorder(InkButtonBorder{tokens.border, 1});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    // Equal stretches here and at the end share the free height, which keeps the column vertically
    // centred.
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(title);
    layout->addSpacing(20);
    layout->addWidget(box);
    layout->addSpacing(24);
    layout->addWidget(m_join);
    layout->addSpacing(12);
    layout->addWidget(m_cancel);
    layout->addStretch(1);
    // Focus given to the view lands on the join button. JoinProjectScreen::build checks for this
    // proxy before it moves focus into a new view.
    setFocusProxy(m_join);
}

} // namespace tovrin
