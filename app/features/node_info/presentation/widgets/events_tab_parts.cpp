/*
 * Builds the small pieces that stand around the events list: the tag chip, the search field, the
 * add button and the picture for an empty list. Their constructors make the whole widget in one
 * go, reading the colours and the screen's pixel ratio once, at that moment. What the user does
 * leaves through the callback the owner passed in; the widgets keep no filter or events
 * themselves, so the owner stays the one place where that state lives.
 */
#include "features/node_info/presentation/widgets/events_tab_parts.h"

#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovrin {

// The tag is fixed for the life of the widget, as there is no setter. Showing another tag means
// making another widget.
EventsActiveTagFilterWidget::EventsActiveTagFilterWidget(const QString& selectedTag, std::function<void()> onClear,
                                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("eventsActiveTagFilter"));
    setAccessibleName(QStringLiteral("#") + selectedTag);
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* strip = new QHBoxLayout(this);
    strip->setContentsMargins(16, 8, 16, 0);
    auto* chip = new QWidget(this);
    chip->setObjectName(QStringLiteral("eventsActiveTagChip"));
    chip->setAttribute(Qt::WA_StyledBackground);
    // Style sheets draw a radius above half the height as square corners: the chip is at least as high
    // as its two corners.
    chip->setMinimumHeight(32);
    // The fill is the accent colour at 12 % opacity, while the border below takes it at its own
    // strength.
    QColor ground = tokens.accent;
    ground.setAlphaF(0.12);
    // HexArgb keeps the alpha in the colour's name; plain name() gives #RRGGBB and would turn the
    // faint fill into solid accent. The rule is tied to the chip's object name so that the label
    // and the button inside do not inherit the border.
    chip->setStyleSheet(QStringLiteral("#eventsActiveTagChip { background: %1; border: 1px solid %2; "
                                       "border-radius: 16px; }")
                            .arg(ground.name(QColor::HexArgb), tokens.accent.name()));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(12, 4, 6, 4);
    row->setSpacing(4);
    m_label = new QLabel(QStringLiteral("#") + selectedTag, chip);
    m_label->setObjectName(QStringLiteral("eventsActiveTag"));
    // Without this a label guesses the format, and a tag that looks like markup would be rendered
    // instead of shown as typed.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAccessibleName(m_label->text());
    m_label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; border: none;").arg(tokens.accent.name()));
    row->addWidget(m_label);
    m_clear = new QToolButton(chip);
    m_clear->setObjectName(QStringLiteral("eventsActiveTagClear"));
    m_clear->setAccessibleName(tovrin::tr(QStringLiteral("clearTagFilter")));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setIcon(
        QIcon(SvgIconRenderer::pixmap(QStringLiteral("assets/icons/x.svg"), 14, tokens.accent, devicePixelRatioF())));
    // The same 14 is used to draw the icon above; change both together, or the icon is shown at
    // another size than it was drawn for.
    m_clear->setIconSize(QSize(14, 14));
    m_clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The callback moves into the connection and lives as long as it does. An empty one is
    // allowed: the check is needed because calling an empty std::function throws.
    connect(m_clear, &QToolButton::clicked, this, [onClear = std::move(onClear)] {
        if (onClear) {
            onClear();
        }
    });
    row->addWidget(m_clear);
    strip->addWidget(chip);
    // The stretch takes the spare width, so the chip stays as wide as its content at the leading
    // edge.
    strip->addStretch(1);
}

EventsSearchBarWidget::EventsSearchBarWidget(const QString& text, std::function<void(const QString&)> onChanged,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("eventsSearchBar"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 12);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("eventsSearchInput"));
    m_input->setAccessibleName(tovrin::tr(QStringLiteral("search")));
    m_input->setPlaceholderText(tovrin::tr(QStringLiteral("search")));
    QAction* magnifier = m_input->addAction(QIcon(SvgIconRenderer::pixmap(QStringLiteral("assets/icons/search.svg"), 18,
                                                                          tokens.textSecondary, devicePixelRatioF())),
                                            QLineEdit::LeadingPosition);
    // The magnifier is a button of the field: named, and pressing it puts the keyboard in the field.
    magnifier->setObjectName(QStringLiteral("eventsSearchMagnifier"));
    magnifier->setText(tovrin::tr(QStringLiteral("eventsSearch.focus")));
    magnifier->setToolTip(magnifier->text());
    // The field is both the context and the captured pointer, so the connection ends with it.
    // Selecting the old text lets the next key typed replace the query.
    connect(magnifier, &QAction::triggered, m_input, [input = m_input] {
        input->setFocus(Qt::OtherFocusReason);
        input->selectAll();
    });
    m_input->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 6px 8px; "
                                          "background: %2; color: %3; }")
                               .arg(tokens.border.name(), tokens.surface.name(), tokens.textPrimary.name()));
    // The field is made anew after every reload: it shows the query the list is still filtered by.
    m_input->setText(text);
    // Connected after setText() on purpose: textChanged also fires for changes made by code, so an
    // earlier connection would send the starting query straight back to the owner. Any later
    // setText() on the field is handed on like typing.
    connect(m_input, &QLineEdit::textChanged, this, [onChanged = std::move(onChanged)](const QString& changed) {
        if (onChanged) {
            onChanged(changed);
        }
    });
    row->addWidget(m_input);
}

EventsAddEventFabWidget::EventsAddEventFabWidget(std::function<void()> onPressed, QWidget* parent)
    : QPushButton(parent) {
    setObjectName(QStringLiteral("eventCreateFab"));
    setAccessibleName(QStringLiteral("Add event"));
    setToolTip(QStringLiteral("Add event"));
    setCursor(Qt::PointingHandCursor);
    // The owner computes the button's position from kSize, without asking a layout, so the size
    // must stay fixed to that constant.
    setFixedSize(kSize, kSize);
    const AppColorTokens& tokens = widgetColorTokens(this);
    setIcon(QIcon(
        SvgIconRenderer::pixmap(QStringLiteral("assets/icons/plus.svg"), 22, tokens.onPrimary, devicePixelRatioF())));
    setIconSize(QSize(22, 22));
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 10px; }")
                      .arg(tokens.primary.name()));
    connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) {
            onPressed();
        }
    });
}

EventsEmptyStateWidget::EventsEmptyStateWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("eventsEmptyState"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // This stretch and the equal one at the end keep the picture and texts centred in the height.
    column->addStretch(1);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("eventsEmptyPicture"));
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels to stay sharp: at a ratio of 2 it is 222 x 176 for a
    // picture shown at 111 x 88.
    QPixmap drawn(QSize(111, 88) * ratio);
    // A new pixmap starts with undefined content, so it is cleared before the picture is painted
    // over it.
    drawn.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed further and given to the
        // label.
        QPainter painter(&drawn);
        // Lets the drawing below use the logical 111 x 88 whatever the ratio.
        painter.scale(ratio, ratio);
        SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/img_files_not_found.svg"), QRectF(0, 0, 111, 88),
                               std::nullopt);
    }
    // Set after painting: a painter opened on a pixmap that already has a ratio applies it itself,
    // and the scale above would then count twice.
    drawn.setDevicePixelRatio(ratio);
    picture->setPixmap(drawn);
    picture->setFixedSize(111, 88);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tovrin::tr(QStringLiteral("noEventsYet")), this);
    title->setObjectName(QStringLiteral("noEventsYet"));
    title->setAccessibleName(title->text());
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.textPrimary.name()));
    column->addWidget(title);
    auto* text = new QLabel(tovrin::tr(QStringLiteral("noEventsYetDescription")), this);
    text->setObjectName(QStringLiteral("noEventsYetDescription"));
    text->setAccessibleName(text->text());
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.textSecondary.name()));
    column->addWidget(text);
    column->addStretch(1);
}

} // namespace tovrin
