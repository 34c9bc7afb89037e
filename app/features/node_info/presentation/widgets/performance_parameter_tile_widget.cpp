/*
 * Shows one parameter as a tile with its name, its latest value and a button at the end, and turns
 * mouse, keyboard and assistive input into the callbacks it was given. The constructor fixes what
 * is shown, with the tab's input able to replace either the name or the value. A press starts a
 * long press timer, and the release decides between selecting, editing the name and editing the
 * value. Clicks and the action keys are queued until their event is over, because the callbacks
 * may destroy the tile; the options callback is called without queueing.
 */
#include "features/node_info/presentation/widgets/performance_parameter_tile_widget.h"

#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/length_limit_notice.h"

#include <QAccessibleActionInterface>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Wraps long text and shows it as plain text, so names and values entered by the user are never
// rendered as markup.
QLabel* performanceTileLabel(const QString& text, bool bold, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    QFont font = label->font();
    font.setPointSize(14);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// An area of the tile that holds either its label or the tab's input.
QWidget* performanceTileArea(const QString& objectName, QWidget* content, QWidget* parent) {
    auto* area = new QWidget(parent);
    area->setObjectName(objectName);
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(area);
    layout->addWidget(content);
    // Giving the content a new parent hides it, which matters for the tab's input as it moves
    // between tiles.
    content->show();
    return area;
}

} // namespace

// Without an input the tile falls back to Input::none whatever was asked for, so the code below
// can use the input whenever m_shownInput is not none. Without a scheduler it takes the one from
// BottomSheetService.
PerformanceParameterTileWidget::PerformanceParameterTileWidget(const PerformanceParameter& parameter, int index,
                                                               bool isSelected, std::optional<QString> latestValue,
                                                               bool isCut, Input shownInput, QLineEdit* input,
                                                               Actions actions, std::shared_ptr<Scheduler> scheduler,
                                                               QWidget* parent)
    : QFrame(parent), m_parameterId(parameter.id()), m_index(index), m_selected(isSelected), m_isCut(isCut),
      m_shownInput(input != nullptr ? shownInput : Input::none), m_actions(std::move(actions)),
      m_scheduler(scheduler ? std::move(scheduler) : BottomSheetService::scheduler()) {
    // The parameter id keeps each tile's name distinct, and the style sheet below selects by this
    // name, so the border stays off the labels inside.
    setObjectName(QStringLiteral("performanceParameterTile_") + parameter.id());
    setAccessibleName(parameter.name());
    // Read out after the name: a selected tile with the value 12 gives "12, " followed by the
    // translated word for selected.
    QString description = latestValue.value_or(placeholderText(isSelected));
    if (isSelected) {
        description += QStringLiteral(", ") + tovrin::tr(QStringLiteral("selected"));
    }
    setAccessibleDescription(description);
    setMinimumHeight(kMinHeight);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click selects without moving the keyboard (an open input closes by its own rule).
    setFocusPolicy(Qt::TabFocus);
    QList<AccessibleSemantics::Action> assistive{
        {QAccessibleActionInterface::pressAction(), [this] { run(m_actions.onSelect); }}};
    // A cut tile offers assistive technology the press action alone; options, adding a value and
    // renaming are left out.
    if (!isCut) {
        assistive.append({QAccessibleActionInterface::showMenuAction(), [this] { openOptionsHere(); }});
        assistive.append({tovrin::tr(QStringLiteral("performance.addValue")), [this] { run(m_actions.onEnterValue); }});
        assistive.append({tovrin::tr(QStringLiteral("rename")), [this] { run(m_actions.onTapName); }});
    }
    AccessibleSemantics::set(this, QAccessible::ListItem, assistive);
    const AppColorTokens& tokens = widgetColorTokens(this);
    // The accented border is one wider: the padding makes up for it, so the texts do not move.
    setStyleSheet(QStringLiteral("QFrame#%1 { border: %2px solid %3; border-radius: %4px; background: %5; "
                                 "padding: %6px; }")
                      .arg(objectName())
                      .arg(isSelected ? 2 : 1)
                      .arg(isSelected ? tokens.accent.name() : tokens.border.name())
                      .arg(kCornerRadius)
                      .arg(tokens.surface.name())
                      .arg(isSelected ? 0 : 1));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 6, 6, 6);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    column->addLayout(row);

    QWidget* nameContent = nullptr;
    if (m_shownInput == Input::name) {
        nameContent = input;
    } else {
        m_nameLabel = performanceTileLabel(parameter.name(), true, tokens.textPrimary, this);
        m_nameLabel->setObjectName(QStringLiteral("performanceParameterName"));
        nameContent = m_nameLabel;
    }
    m_nameArea = performanceTileArea(QStringLiteral("performanceParameterNameArea"), nameContent, this);
    // With stretches 3 and 2, 250 pixels to share give about 150 to the name and 100 to the value,
    // as far as their minimum widths allow.
    row->addWidget(m_nameArea, 3);

    QWidget* valueContent = nullptr;
    if (m_shownInput == Input::value) {
        valueContent = input;
    } else {
        // Only a missing value brings the placeholder and its paler colour. A value that is
        // present but empty is shown as empty text.
        const bool hasValue = latestValue.has_value();
        m_valueLabel = performanceTileLabel(hasValue ? *latestValue : placeholderText(isSelected), false,
                                            hasValue ? tokens.textPrimary : tokens.textTertiary, this);
        m_valueLabel->setObjectName(QStringLiteral("performanceParameterValue"));
        m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        valueContent = m_valueLabel;
    }
    m_valueArea = performanceTileArea(QStringLiteral("performanceParameterValueArea"), valueContent, this);
    row->addWidget(m_valueArea, 2);

    // The end of the row holds one of three things: the submit button while a value is typed, the
    // options button, or plain spacing on a cut tile. While a value is typed there is therefore no
    // options button.
    if (m_shownInput == Input::value) {
        m_submit = new SvgIconButton(
            20, QStringLiteral("assets/icons/check.svg"), [this] { run(m_actions.onSubmitValue); }, tokens.accent, 6,
            this);
        m_submit->setObjectName(QStringLiteral("performanceValueSubmit"));
        m_submit->setAccessibleName(tovrin::tr(QStringLiteral("performance.saveValue")));
        // A click on the button leaves the focus in the input, so the input does not see a loss of
        // focus before the value is submitted.
        m_submit->setFocusPolicy(Qt::NoFocus);
        row->addWidget(m_submit);
    } else if (!isCut) {
        m_options =
            new SvgIconButton(20, QStringLiteral("assets/icons/dots-vertical.svg"), {}, tokens.textSecondary, 6, this);
        m_options->setObjectName(QStringLiteral("performanceParameterOptions"));
        m_options->setAccessibleName(
            tovrin::tr(QStringLiteral("performance.parameterOptions"), {{QStringLiteral("name"), parameter.name()}}));
        m_options->setToolTip(m_options->accessibleName());
        m_options->setFocusPolicy(Qt::NoFocus);
        // The position is worked out at the moment of the tap, so the options open at the button's
        // current place on screen even after scrolling.
        m_options->setOnTap([this] {
            if (m_actions.onOptions) {
                m_actions.onOptions(m_options->mapToGlobal(m_options->rect().center()));
            }
        });
        row->addWidget(m_options);
    } else {
        // Keeps the value where it is on tiles of a cut node.
        row->addSpacing(8);
    }
    if (input != nullptr && m_shownInput != Input::none) {
        // A name or value past the limit is kept and told here.
        column->addWidget(new LengthLimitNotice(input, kMaxInputLength, this));
    }
}

QString PerformanceParameterTileWidget::placeholderText(bool isSelected) {
    // Serves both the value label and the accessible description, so the two say the same.
    return isSelected ? tovrin::tr(QStringLiteral("value")) : QStringLiteral("—");
}

void PerformanceParameterTileWidget::openOptionsHere() {
    // Shared by the Menu key, Shift+F10 and the assistive menu action, so the rule that a cut tile
    // has no options is checked here for all three.
    if (m_isCut || !m_actions.onOptions) {
        return;
    }
    // When the submit button stands in place of the options button, a point 16 pixels from the
    // right edge at half height is used.
    const QPoint at = m_options != nullptr ? m_options->mapToGlobal(m_options->rect().center())
                                           : mapToGlobal(QPoint(width() - 16, height() / 2));
    m_actions.onOptions(at);
}

void PerformanceParameterTileWidget::keyPressEvent(QKeyEvent* event) {
    // Only the tile's own keys: a key its input passes on (a line edit lets Return through) is not one.
    if (!hasFocus()) {
        QFrame::keyPressEvent(event);
        return;
    }
    // Enter on the number pad carries the keypad modifier; removing it lets that key pass the test
    // for no modifiers below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    std::function<void()> action;
    // Accepted even if no options open, so the key does not travel on to the parent widgets.
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        openOptionsHere();
        return;
    }
    if (modifiers == Qt::NoModifier) {
        if (key == Qt::Key_Space) {
            action = m_actions.onSelect;
        } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_isCut) {
            action = m_actions.onEnterValue;
        } else if (key == Qt::Key_F2 && !m_isCut) {
            action = m_actions.onTapName;
        }
    }
    // Covers foreign keys, keys barred on a cut tile and actions that were not given: each goes on
    // to the base class.
    if (!action) {
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    // The action may rebuild the list and with it this tile: it runs once this event is done.
    QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
}

void PerformanceParameterTileWidget::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    // The focus ring is painted by hand, so gaining or losing focus has to ask for a repaint.
    update();
}

void PerformanceParameterTileWidget::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    update();
}

void PerformanceParameterTileWidget::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // Where the keyboard is: a ring inside the border.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(widgetColorTokens(this).primary, 1.5, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    // The pen is 1.5 wide and centred on a path 3.5 from the edge, so it covers 2.75 to 4.25 and
    // stays clear of the border, which is 2 wide at most. The smaller radius keeps the corners in
    // line with the outer ones.
    painter.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), kCornerRadius - 3, kCornerRadius - 3);
}

// Callers may leave out any action, and calling an empty std::function would throw.
void PerformanceParameterTileWidget::run(const std::function<void()>& action) {
    if (action) {
        action();
    }
}

void PerformanceParameterTileWidget::mousePressEvent(QMouseEvent* event) {
    // The tile takes its presses, so they do not reach the tab (which would clear the focus).
    event->setAccepted(event->button() == Qt::LeftButton || event->button() == Qt::RightButton);
    // A right press is accepted but starts no timer; its options come through contextMenuEvent.
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_longPressed = false;
    const QPoint globalPosition = event->globalPosition().toPoint();
    // The timer can fire after the tile is gone; the guarded pointer turns null then and the
    // callback does nothing.
    const QPointer<PerformanceParameterTileWidget> guard(this);
    m_longPressTimer = m_scheduler->singleShot(kLongPressDelay, [guard, globalPosition] {
        if (guard && guard->m_pressed && !guard->m_isCut && guard->m_actions.onOptions) {
            // Set before the options open, so a release that arrives while they are opening
            // already counts as the end of a long press. Nothing of the tile is used after the
            // call, which may destroy it.
            guard->m_longPressed = true;
            guard->m_actions.onOptions(globalPosition);
        }
    });
}

void PerformanceParameterTileWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    // A release before the delay is over must stop the timer, or the options would open after a
    // plain click.
    m_longPressTimer.cancel();
    event->accept();
    // A long press has opened the options: its release taps nothing.
    if (m_longPressed || !rect().contains(event->position().toPoint())) {
        m_longPressed = false;
        return;
    }
    const QPoint position = event->position().toPoint();
    // Each action may rebuild the list and with it this tile: they run once this event is done.
    std::function<void()> action = m_actions.onSelect;
    // The first click on a tile selects it; once it is selected, a click on the name or value
    // starts editing that part. An area that already holds the input is skipped, so a click
    // reaching the tile there means select again. Both areas are direct children of the tile, so
    // their geometry and the click position share coordinates.
    if (m_selected && m_shownInput != Input::name && m_nameArea->geometry().contains(position)) {
        action = m_actions.onTapName;
    } else if (m_selected && m_shownInput != Input::value && m_valueArea->geometry().contains(position)) {
        action = m_actions.onTapValue;
    }
    if (action) {
        // The tile is the context of the queued call, so Qt drops the call if the tile is
        // destroyed before it runs.
        QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
    }
}

void PerformanceParameterTileWidget::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // Ends any press in progress, so the long press timer cannot open the options a second time.
    m_pressed = false;
    m_longPressTimer.cancel();
    // The event is already accepted at this point, so on a cut tile the request ends here and does
    // not reach the parent.
    if (m_isCut || !m_actions.onOptions) {
        return;
    }
    m_actions.onOptions(event->globalPos());
}

} // namespace tovrin
