#include "features/project_sharing/presentation/widgets/invite_char_field_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QValidator>

namespace tovrin {

namespace {

// Takes one ASCII letter or digit, in upper case; refuses everything else.
bool inviteCharAllowed(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

class InviteCharValidator final : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override {
        if (input.isEmpty()) {
            return Acceptable;
        }
        if (input.size() != 1 || !inviteCharAllowed(input.front())) {
            return Invalid;
        }
        input = input.toUpper();
        return Acceptable;
    }
};

// What a text set from outside the keyboard (assistive technology, a program) becomes: its first
// allowed character in upper case, or nothing.
QString inviteCharNormalised(const QString& text) {
    for (const QChar c : text) {
        if (inviteCharAllowed(c)) {
            return QString(c).toUpper();
        }
    }
    return QString();
}

} // namespace

InviteCharFieldWidget::InviteCharFieldWidget(std::function<void(const QString&)> onChanged, QWidget* parent)
    : QLineEdit(parent), m_onChanged(std::move(onChanged)) {
    setFixedSize(kWidth, kHeight);
    setMaxLength(1);
    setAlignment(Qt::AlignCenter);
    setFrame(false);
    setValidator(new InviteCharValidator(this));
    setFont(Font().w700().s24().toFont(font()));
    setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, tokens.textPrimary);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Text set without the validator is brought into shape first; the change that makes runs this
        // again with the shaped text.
        if (const QString shaped = inviteCharNormalised(text); shaped != text) {
            setText(shaped);
            return;
        }
        if (m_onChanged) {
            m_onChanged(text);
        }
    });
}

void InviteCharFieldWidget::keyPressEvent(QKeyEvent* event) {
    // A full cell takes a new character in place of its own.
    const QString typed = event->text();
    if (!text().isEmpty() && !hasSelectedText() && typed.size() == 1 && typed.front().isLetterOrNumber()) {
        selectAll();
    }
    QLineEdit::keyPressEvent(event);
}

void InviteCharFieldWidget::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    selectAll();
}

void InviteCharFieldWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppColorTokens& tokens = widgetColorTokens(this);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        painter.fillPath(path, tokens.surfaceSubtle);
        // The focused cell is marked for the keyboard.
        painter.setPen(QPen(hasFocus() ? tokens.primary : tokens.borderLight, hasFocus() ? 2 : 1));
        painter.drawPath(path);
    }
    QLineEdit::paintEvent(event);
}

} // namespace tovrin
