/*
 * Builds a checkable row that shows a radio mark beside a wrapping text, in a frame the row paints
 * itself. The button's own checked state is the single record of the choice: the toggled signal
 * hands it to the mark, and painting reads it for frame and fill. Sizes come from the inner
 * layout, so a longer text makes the row taller. The focus handlers record how the focus arrived,
 * and painting uses that too.
 */
#include "features/graph/presentation/widgets/node_dialog_radio_row.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/radio_button_widget.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tovrin {

namespace {

constexpr int kRadioRowPadding = 10;
constexpr int kRadioRowGap = 12;
constexpr int kRadioMarkSize = 20;

} // namespace

NodeDialogRadioRow::NodeDialogRadioRow(const QString& text, bool selected, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Checking one row does not uncheck its siblings; whoever holds the rows has to do that.
    setAutoExclusive(false);
    setChecked(selected);
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kRadioRowPadding, kRadioRowPadding, kRadioRowPadding, kRadioRowPadding);
    layout->setSpacing(kRadioRowGap);
    m_mark = new RadioButtonWidget(selected, kRadioMarkSize, this);
    layout->addWidget(m_mark, 0, Qt::AlignTop);
    m_label = new QLabel(text, this);
    m_label->setObjectName(QStringLiteral("radioRowText"));
    // Markup characters in the text are shown as typed.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setFont(Font().w500().s14().toFont());
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_label->setPalette(palette);
    layout->addWidget(m_label, 1);

    // The mark got its first state from its constructor, so this carries only later changes,
    // whether they come from a click or from setSelected.
    connect(this, &QAbstractButton::toggled, m_mark, &RadioButtonWidget::setSelected);
}

bool NodeDialogRadioRow::isSelected() const {
    return isChecked();
}

void NodeDialogRadioRow::setSelected(bool selected) {
    setChecked(selected);
}

QSize NodeDialogRadioRow::sizeHint() const {
    return layout()->sizeHint();
}

QSize NodeDialogRadioRow::minimumSizeHint() const {
    return layout()->minimumSize();
}

// The text wraps in what margins, mark and gap leave: with a mark 20 wide, a row of 200 leaves 200
// - 20 - 20 - 12 = 148.
int NodeDialogRadioRow::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

void NodeDialogRadioRow::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the pen of width 1 covers whole pixels and is not clipped at the row's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Keyboard focus alone colours the frame but not the fill, so a focused row still differs from
    // a checked one.
    painter.setPen(
        QPen(m_keyboardFocus && hasFocus() ? tokens.primary : (isChecked() ? tokens.primary : tokens.border), 1));
    painter.setBrush(isChecked() ? tokens.primaryLight : tokens.surface);
    painter.drawRoundedRect(box, 10, 10);
}

void NodeDialogRadioRow::focusInEvent(QFocusEvent* event) {
    // Focus from a click or from code leaves the flag false, so the focus frame appears only after
    // Tab or Shift+Tab.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void NodeDialogRadioRow::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace tovrin
