/*
 * Makes the named, ready-styled controls that the steps are assembled from. Each factory returns a
 * new widget owned by the parent passed in, and the caller still has to place it in a layout.
 * Theme colours are looked up through that parent and written into a palette or style sheet at
 * creation, so a control made here holds the colours of that moment.
 */
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace tovrin {

QColor SharingStepStyle::success() {
    return QColor(0x2E, 0x7D, 0x32);
}

QColor SharingStepStyle::warning() {
    return QColor(0xEF, 0x6C, 0x00);
}

// Plain text is forced because a label otherwise detects rich text by itself, and a message
// containing tags would be rendered instead of shown as written. With centred false the label
// keeps Qt's default alignment, left and vertically centred.
QLabel* SharingStepStyle::label(const QString& objectName, const QString& text, const CTextStyle& style,
                                QWidget* parent, bool secondary, bool centred) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(style.toFont(label->font()));
    if (centred) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    if (secondary) {
        // WindowText is the role a label paints its text with; the palette is copied, changed and
        // set back, so the other roles stay as they were.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, widgetColorTokens(parent).textSecondary);
        label->setPalette(palette);
    }
    return label;
}

QLabel* SharingStepStyle::colouredLabel(const QString& objectName, const QString& text, const CTextStyle& style,
                                        QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(style.toFont(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QPushButton* SharingStepStyle::primaryButton(const QString& objectName, const QString& text, QWidget* parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setMinimumHeight(kButtonHeight);
    // The text colour fills %2 in both places, so the focused button gets a dashed border in a
    // colour meant to stand out on its fill. The focus rule overrides the border alone; the radius
    // still comes from the first rule.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px; "
                                         "font-weight: 600; padding: 0 12px; } "
                                         "QPushButton:focus { border: 2px dashed %2; }")
                              .arg(tokens.primary.name(), tokens.onPrimary.name()));
    return button;
}

QPushButton* SharingStepStyle::outlinedButton(const QString& objectName, const QString& text, QWidget* parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setMinimumHeight(kButtonHeight);
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; color: %2; "
                                         "background: transparent; padding: 0 12px; } "
                                         "QPushButton:focus { border: 2px dashed %2; }")
                              .arg(tokens.border.name(), tokens.textPrimary.name()));
    return button;
}

QFrame* SharingStepStyle::infoBox(const QString& objectName, QWidget* parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* box = new QFrame(parent);
    box->setObjectName(objectName);
    // The selector names this one box because QLabel is itself a QFrame: a bare QFrame rule would
    // draw a border round the labels inside too. The object name must therefore stay unchanged
    // after creation. The first arg call fills %1 to %3, and the second puts the radius into the
    // remaining %4.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                           .arg(objectName, tokens.surfaceSubtle.name(), tokens.borderLight.name())
                           .arg(kBoxRadius));
    return box;
}

QScrollArea* SharingStepStyle::stepScroll(const QString& objectName, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The dialog's own surface shows through: the scroll area fills its parts by default.
    scroll->viewport()->setAutoFillBackground(false);
    // Using the scroll area as the context object ends the connection when it is destroyed, so the
    // captured pointer is never used after that. The signal covers the whole application: focus
    // that goes nowhere, or to a widget outside the content, is ignored, as is any change before a
    // content widget is set.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        if (now != nullptr && scroll->widget() != nullptr && scroll->widget()->isAncestorOf(now)) {
            scroll->ensureWidgetVisible(now);
        }
    });
    return scroll;
}

} // namespace tovrin
