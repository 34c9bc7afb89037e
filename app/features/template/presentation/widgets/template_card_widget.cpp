/*
 * Paints one template as a rounded card and turns pointer, keyboard and accessibility input into
 * the actions it was given. Opening and the menu entries both go through runLater, which queues
 * the callback with a copy of the template, so the card may be destroyed before the action runs. A
 * left press starts the long-press timer, and a release or a context menu event cancels it.
 * m_pressed and m_longPressed carry the gesture from press to release and decide whether the
 * release still counts as a click.
 */
#include "features/template/presentation/widgets/template_card_widget.h"

#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tovrin {
namespace {

constexpr qreal kCardRadius = 12;
constexpr int kCardHeight = 64;

} // namespace

// The arguments are moved into the members first, so the body reads m_template and m_actions and
// must not touch the emptied parameters.
TemplateCardWidget::TemplateCardWidget(TemplateEntity templateEntity, TemplateCardActions actions,
                                       std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_template(std::move(templateEntity)), m_actions(std::move(actions)),
      m_scheduler(scheduler ? std::move(scheduler) : BottomSheetService::scheduler()) {
    setObjectName(TemplateSemanticsIds::card(m_template.id));
    setAccessibleName(m_template.name);
    // A list item that opens on "press" (Enter, Space, a click) and shows its options on "showMenu".
    AccessibleSemantics::set(this, QAccessible::ListItem,
                             {{QAccessibleActionInterface::pressAction(), [this] { runLater(m_actions.onOpen); }},
                              {QAccessibleActionInterface::showMenuAction(), [this] { openMenu(menuPosition()); }}});
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 8, 8, 8);
    layout->setSpacing(8);

    m_name = new QLabel(m_template.name, this);
    m_name->setObjectName(QStringLiteral("templateCardName"));
    // Plain text keeps a name that contains markup literal instead of letting the label format it.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Font().w600().s16().toFont());
    // With an ignored width the label asks for no room of its own, so a long name cannot widen the
    // card; the stretch below gives it what the button leaves.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Presses on the name fall through to the card, which then sees the whole gesture in its own
    // coordinates.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_name->setPalette(palette);
    layout->addWidget(m_name, 1);

    m_options = new SvgIconButton(24, QStringLiteral("assets/icons/more.svg"), {}, tokens.textSecondary, 10, this);
    m_options->setObjectName(TemplateSemanticsIds::cardOptions(m_template.id));
    // Named after its template: a list of cards must not read as a row of identical buttons.
    const QString optionsName =
        tovrin::tr(QStringLiteral("templateCard.options"), {{QStringLiteral("name"), m_template.name}});
    m_options->setAccessibleName(optionsName);
    m_options->setToolTip(optionsName);
    // The menu opens as the pointer goes down, not when it comes up.
    connect(m_options, &QAbstractButton::pressed, this, [this] {
        // This is the button's centre in global coordinates, half its width and half its height
        // from its corner.
        const QPoint below = m_options->mapToGlobal(QPoint(m_options->width() / 2, m_options->height() / 2));
        // The popup takes the release; the button must not stay pressed behind it.
        m_options->setDown(false);
        openMenu(below);
    });
    layout->addWidget(m_options, 0, Qt::AlignVCenter);
}

// The point lies 24 pixels in from the right edge at half height: (296, 32) on a card of 320 by
// 64, before the mapping to global coordinates.
QPoint TemplateCardWidget::menuPosition() const {
    return mapToGlobal(QPoint(width() - 24, height() / 2));
}

// The fixed vertical policy makes 64 the height in a layout, while the expanding horizontal policy
// treats 320 as a starting point.
QSize TemplateCardWidget::sizeHint() const {
    return {320, kCardHeight};
}

QMenu* TemplateCardWidget::openMenu(QPoint globalPosition) {
    // The callback copies the action but holds a plain this, so the card must be alive when an
    // entry is picked; from runLater on it no longer matters.
    auto entry = [this](const QString& key, const QString& icon, const TemplateCardActions::Action& action) {
        return DropdownMenuEntry{tovrin::tr(key), icon, [this, action] { runLater(action); }};
    };
    const QList<DropdownMenuEntry> entries{
        entry(QStringLiteral("rename"), QStringLiteral("assets/icons/rename.svg"), m_actions.onRename),
        entry(QStringLiteral("duplicate"), QStringLiteral("assets/icons/duplicate.svg"), m_actions.onDuplicate),
        entry(QStringLiteral("share"), QStringLiteral("assets/icons/share.svg"), m_actions.onShare),
        entry(QStringLiteral("delete"), QStringLiteral("assets/icons/delete.svg"), m_actions.onDelete),
    };
    QMenu* menu = showDropdownMenu(this, globalPosition, entries);
    // Without a menu there is nothing to name, and the null goes on to the caller.
    if (menu != nullptr) {
        menu->setObjectName(QStringLiteral("templateCardMenu"));
        menu->setAccessibleName(m_options->accessibleName());
    }
    return menu;
}

void TemplateCardWidget::runLater(const TemplateCardActions::Action& action) {
    // Calling an empty std::function throws, so an action left unset does nothing here.
    if (!action) {
        return;
    }
    // Queued on the application: the card may be gone by then, the template copy is not.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [action, templateEntity = m_template] { action(templateEntity); },
        Qt::QueuedConnection);
}

void TemplateCardWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_longPressed = false;
    const QPoint globalPosition = event->globalPosition().toPoint();
    // The timer can fire after the card is destroyed; the guard is null by then and the callback
    // does nothing.
    QPointer<TemplateCardWidget> guard(this);
    // m_longPressed is set before the menu opens, so a release that follows already finds the
    // press used up.
    m_longPressTimer = m_scheduler->singleShot(kLongPressDelay, [guard, globalPosition] {
        if (guard && guard->m_pressed) {
            guard->m_longPressed = true;
            guard->openMenu(globalPosition);
        }
    });
    update();
    event->accept();
}

// With the 500 ms delay, a release after 300 ms cancels the timer and opens the template; a
// release after 600 ms finds m_longPressed set and opens nothing.
void TemplateCardWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    m_longPressTimer.cancel();
    update();
    event->accept();
    // Qt sends the release to the pressed widget even when the pointer has left it, so dragging
    // off the card calls the click off: (330, 30) is outside a card 320 wide.
    if (!m_longPressed && rect().contains(event->position().toPoint())) {
        runLater(m_actions.onOpen);
    }
    m_longPressed = false;
}

void TemplateCardWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Ending the press here keeps a pending long press from opening a second menu and a later left
    // release from opening the template.
    m_pressed = false;
    m_longPressTimer.cancel();
    openMenu(event->globalPos());
    event->accept();
}

void TemplateCardWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        runLater(m_actions.onOpen);
        event->accept();
        return;
    case Qt::Key_Menu:
        openMenu(menuPosition());
        event->accept();
        return;
    default:
        // The base class ignores keys it has no use for, which lets them travel on to the parent.
        QWidget::keyPressEvent(event);
    }
}

void TemplateCardWidget::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void TemplateCardWidget::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void TemplateCardWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half a pixel of inset puts a line of width 1 on whole
    // pixels, from 0 to 1 at the left edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = tokens.surface;
    // Pressed is tested first because a card under the pointer is usually hovered as well.
    if (m_pressed) {
        fill = tokens.surfaceSubtle;
    } else if (m_hovered) {
        fill = tokens.background;
    }
    painter.setPen(QPen(hasFocus() ? tokens.primary : tokens.border, hasFocus() ? 1.5 : 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, kCardRadius, kCardRadius);
}

} // namespace tovrin
