/*
 * Shows one parameter and turns mouse, keyboard and assistive input into the callbacks in Actions;
 * the row changes no data itself. A left press arms a timer, and then either the timer or enough
 * movement turns the press into a drag, or the release counts as a click. The flags m_pressed and
 * m_dragging carry that state from press through move to release. Callbacks may be empty, so each
 * is tested before it is called or offered.
 */
#include "features/node_info/presentation/widgets/nameplate_parameter_display_row_widget.h"

#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {
namespace {

// Makes a wrapping label for the key or the value. Plain text format keeps markup typed by a user
// from being rendered, and the label lets mouse events through so that a press on the text reaches
// the row, which tells clicks from drags.
QLabel* nameplateRowLabel(const QString& text, bool medium, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPointSize(NameplateParameterDisplayRowWidget::kFontPointSize);
    if (medium) {
        font.setWeight(QFont::Medium);
    }
    label->setFont(font);
    // Ten lines at most; a longer text is cut (the limit of 50 characters keeps real texts well inside).
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * NameplateParameterDisplayRowWidget::kMaxLines);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

} // namespace

QString NameplateParameterDisplayRowWidget::emptyValueText() {
    return QString(QChar(0x2014));
}

NameplateParameterDisplayRowWidget::NameplateParameterDisplayRowWidget(const GeneralData& row, int index,
                                                                       Actions actions,
                                                                       std::shared_ptr<Scheduler> scheduler,
                                                                       QWidget* parent)
    : QWidget(parent), m_rowId(row.id()), m_index(index), m_actions(std::move(actions)),
      m_scheduler(std::move(scheduler)) {
    setObjectName(QStringLiteral("nameplateParameterRow_") + row.id());
    const QString shownValue = row.value().isEmpty() ? emptyValueText() : row.value();
    setAccessibleName(row.key() + QStringLiteral(": ") + shownValue);
    setAccessibleDescription(tovrin::tr(QStringLiteral("nameplate.rowHint")));
    setFocusPolicy(Qt::StrongFocus);
    QList<AccessibleSemantics::Action> assistive;
    // An action is listed only when its callback is set, so a screen reader is not offered one
    // that would do nothing. The lambdas can therefore call the callbacks without testing them
    // again.
    if (m_actions.onStartEditing) {
        assistive.append({QAccessibleActionInterface::pressAction(), [this] { m_actions.onStartEditing(); }});
    }
    if (m_actions.onOptions) {
        assistive.append({QAccessibleActionInterface::showMenuAction(), [this] { openOptionsHere(); }});
    }
    if (m_actions.onMove) {
        assistive.append({tovrin::tr(QStringLiteral("nameplate.moveUp")), [this] { m_actions.onMove(-1); }});
        assistive.append({tovrin::tr(QStringLiteral("nameplate.moveDown")), [this] { m_actions.onMove(1); }});
    }
    AccessibleSemantics::set(this, QAccessible::ListItem, assistive);
    const AppColorTokens& tokens = widgetColorTokens(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 10, 4, 10);
    layout->setSpacing(8);
    // Given no callbacks, the handle leaves presses to the row, so the dots react like the rest of
    // it: a click edits, a long press drags.
    layout->addWidget(new NameplateDragHandle({}, this), 0, Qt::AlignVCenter);
    m_key = nameplateRowLabel(row.key(), false, tokens.textPrimary, this);
    m_key->setObjectName(QStringLiteral("nameplateParameterKey"));
    // A real value is set in medium weight and the primary colour; the dash that stands for an
    // empty one keeps normal weight and the tertiary colour, so it does not read as data.
    m_value = nameplateRowLabel(shownValue, !row.value().isEmpty(),
                                row.value().isEmpty() ? tokens.textTertiary : tokens.textPrimary, this);
    m_value->setObjectName(QStringLiteral("nameplateParameterValue"));
    layout->addWidget(m_key, 1);
    layout->addWidget(m_value, 1);
    m_options =
        new SvgIconButton(16, QStringLiteral("assets/icons/dots-vertical.svg"), {}, tokens.textSecondary, 6, this);
    m_options->setObjectName(QStringLiteral("nameplateParameterOptions"));
    m_options->setAccessibleName(
        tovrin::tr(QStringLiteral("nameplate.rowOptions"), {{QStringLiteral("name"), row.key()}}));
    m_options->setToolTip(m_options->accessibleName());
    // The row's menu key opens it: one stop per row is enough.
    m_options->setFocusPolicy(Qt::NoFocus);
    // The menu opens on the press, where the press is.
    m_options->installEventFilter(this);
    layout->addWidget(m_options, 0, Qt::AlignVCenter);
}

// Watches the options button only for a left press. The event is passed on and not swallowed, so
// the button still handles the press itself.
bool NameplateParameterDisplayRowWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_options && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_actions.onOptions) {
            m_actions.onOptions(mouse->globalPosition().toPoint());
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Keys and assistive actions have no pointer position, so the centre of the options icon serves as
// the place to open.
void NameplateParameterDisplayRowWidget::openOptionsHere() {
    if (m_actions.onOptions) {
        m_actions.onOptions(m_options->mapToGlobal(m_options->rect().center()));
    }
}

void NameplateParameterDisplayRowWidget::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad arrives with KeypadModifier set. Without masking it, the
    // comparison with NoModifier below would fail and that key would not start editing.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        openOptionsHere();
        return;
    }
    // Alt with an arrow is accepted even when the row cannot move, so that the key does not travel
    // on to a parent widget.
    if (modifiers == Qt::AltModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        event->accept();
        if (m_actions.onMove) {
            m_actions.onMove(key == Qt::Key_Up ? -1 : 1);
        }
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2)) {
        event->accept();
        if (m_actions.onStartEditing) {
            m_actions.onStartEditing();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void NameplateParameterDisplayRowWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus frame is drawn only while the row has the focus, so gaining or losing it needs a
    // repaint.
    update();
}

void NameplateParameterDisplayRowWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void NameplateParameterDisplayRowWidget::paintEvent(QPaintEvent*) {
    if (!hasFocus()) {
        return;
    }
    // Where the keyboard is, in the accent colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(widgetColorTokens(this).primary, 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline; moving the rectangle in by 1 on each side
    // keeps the whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

// Reached from the long press timer and from mouse movement, whichever comes first. Cancelling the
// timer and testing m_dragging make sure one press reports onStart only once.
void NameplateParameterDisplayRowWidget::startDrag(QPoint globalPosition) {
    if (m_dragging) {
        return;
    }
    m_longPress.cancel();
    m_dragging = true;
    if (m_actions.drag.onStart) {
        m_actions.drag.onStart(globalPosition);
    }
}

void NameplateParameterDisplayRowWidget::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from the widgets underneath, so the moves and the release that
    // follow come to this row.
    event->accept();
    const QPoint global = event->globalPosition().toPoint();
    if (event->button() == Qt::RightButton) {
        if (m_actions.onOptions) {
            m_actions.onOptions(global);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressedAt = global;
    // Fires after 500 ms if the button is still down. The drag is reported from the place of the
    // press, even if the pointer has wandered a little since. A release or a drag started by
    // movement cancels it.
    m_longPress = m_scheduler->singleShot(kLongPress, [this, global] {
        if (m_pressed) {
            startDrag(global);
        }
    });
}

void NameplateParameterDisplayRowWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    // With a mouse a row is simply dragged: moving it far enough while pressed starts the drag.
    if (m_pressed && !m_dragging && (global - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        // The start is reported at the place of the press. As startDrag sets m_dragging, the test
        // below then reports the current position in the same event. With a start distance of 10,
        // moving 6 across and 4 down is enough.
        startDrag(m_pressedAt);
    }
    if (m_dragging && m_actions.drag.onMove) {
        m_actions.drag.onMove(global);
    }
}

void NameplateParameterDisplayRowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    // The flags are cleared before a callback runs, because a callback can lead the table to
    // replace this row while the event is still being handled.
    m_pressed = false;
    m_longPress.cancel();
    if (m_dragging) {
        m_dragging = false;
        if (m_actions.drag.onEnd) {
            m_actions.drag.onEnd(event->globalPosition().toPoint());
        }
        // The release that ends a drag must not count as a click as well, or each move would open
        // the row for editing.
        return;
    }
    // A press that slips off the row before the release, without having become a drag, is dropped.
    if (rect().contains(event->position().toPoint()) && m_actions.onStartEditing) {
        m_actions.onStartEditing();
    }
}

} // namespace tovrin
