/*
 * Shows the search's hits or its error in a card that fades in and out over the parent widget.
 * Changes of the cubit and of the flag both end in rebuild(), which reads the two afresh, remakes
 * the content, places the panel and starts a fade only when it turns from hidden to shown or back.
 * The order matters: the height is measured from the label or rows just built, so place() has to
 * follow buildContent(). The event filter sits on the parent, to follow its size and stay on top,
 * and on each row, to scroll it into view and to catch Escape.
 */
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/elevation_shadow.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/graph_search_focused_flag.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/search_item_tile_widget.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr QRgb kSearchPanelColor = 0xFFFFFFFF;

} // namespace

// A negative inset counts as 0. The cubit and the flag may each be null: without a flag the panel
// never shows, and without a cubit it reads an empty search state.
GraphSearchOverlayComponent::GraphSearchOverlayComponent(std::shared_ptr<SearchCubit> searchCubit,
                                                         std::shared_ptr<GraphSearchFocusedFlag> flag,
                                                         std::function<void(const SearchItem&)> onTap, int bottomInset,
                                                         std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_searchCubit(std::move(searchCubit)), m_flag(std::move(flag)), m_onTap(std::move(onTap)),
      m_bottomInset(std::max(0, bottomInset)),
      m_scheduler(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>()) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kSearchOverlay));
    setAccessibleName(tovrin::tr(QStringLiteral("graphList.searchResults")));
    auto* layout = new QVBoxLayout(this);
    // The same margin that cardRect() takes off, so the content fills the card exactly and the
    // shadow's room stays free.
    layout->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    layout->setSpacing(0);
    // The effect covers the widget with its children, so the card, its shadow and the rows fade as
    // one.
    m_effect = new QGraphicsOpacityEffect(this);
    m_effect->setOpacity(0);
    setGraphicsEffect(m_effect);
    // Hidden explicitly, so that showing the parent does not bring the panel up with it; rebuild()
    // decides when it shows.
    hide();

    if (parent != nullptr) {
        parent->installEventFilter(this);
    }
    if (m_searchCubit) {
        // With the panel as context, the connection ends when the panel goes, even if others still
        // hold the cubit.
        connect(m_searchCubit.get(), &CubitBase::stateChanged, this, [this] { rebuild(); });
    }
    if (m_flag) {
        connect(m_flag.get(), &GraphSearchFocusedFlag::valueChanged, this, [this] { rebuild(); });
    }
    // The signals only tell of later changes, so a flag already set or hits already found are
    // picked up here.
    rebuild();
}

QRect GraphSearchOverlayComponent::cardRect() const {
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

// Only the list's direct children are taken, in the order they were made, which is the order of
// the hits. While an error shows there is no scroll area and the list is empty.
QList<SearchItemTileWidget*> GraphSearchOverlayComponent::tiles() const {
    return m_scroll != nullptr ? m_scroll->widget()->findChildren<SearchItemTileWidget*>(Qt::FindDirectChildrenOnly)
                               : QList<SearchItemTileWidget*>();
}

void GraphSearchOverlayComponent::rebuild() {
    const SearchState state = m_searchCubit ? m_searchCubit->state() : SearchState();
    const bool wanted = m_flag && m_flag->value() && (state.is<SearchError>() || !state.searchResults().isEmpty());
    if (wanted) {
        buildContent();
        place();
        // New hits for a panel already showing replace the old ones without starting the fade
        // again.
        if (!m_showing) {
            m_showing = true;
            show();
            raise();
            fadeTo(1);
        }
        return;
    }
    // Fading out, the panel keeps showing what it held.
    if (m_showing) {
        // Cleared at the start of the fade-out, while the widget is still visible. If the panel is
        // wanted again midway, rebuild() sees it as hidden and fades it back from the opacity it
        // has reached.
        m_showing = false;
        fadeTo(0);
    }
}

void GraphSearchOverlayComponent::clearContent() {
    if (m_content != nullptr) {
        // A tap on a hit may be what rebuilds the panel: its row goes once the tap is over.
        m_content->hide();
        // Taking the old content off the panel also takes it out of the layout at once, so it
        // leaves no room beside the new one while its deletion waits for the event loop.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // The label and the scroll area belong to the old content, so all three pointers are dropped
    // together; tiles() and contentHeight() choose their branch by which of them is null.
    m_content = nullptr;
    m_errorLabel = nullptr;
    m_scroll = nullptr;
}

// Leaves exactly one of the error label and the scroll area set, and the other null.
void GraphSearchOverlayComponent::buildContent() {
    clearContent();
    const SearchState state = m_searchCubit ? m_searchCubit->state() : SearchState();
    m_content = new QWidget(this);
    m_content->setObjectName(QString::fromLatin1(GraphSemanticsIds::kSearchPanel));
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    if (const auto* error = state.as<SearchError>()) {
        m_errorLabel = new QLabel(error->message, m_content);
        m_errorLabel->setObjectName(QString::fromLatin1(GraphSemanticsIds::kSearchError));
        m_errorLabel->setWordWrap(true);
        m_errorLabel->setFont(Font().w500().s14().toFont(m_errorLabel->font()));
        QPalette palette = m_errorLabel->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(kErrorColor));
        m_errorLabel->setPalette(palette);
        // The label's own margin: a frame's contents margins are reset when it is polished.
        m_errorLabel->setMargin(kErrorPadding);
        contentLayout->addWidget(m_errorLabel);
    } else {
        m_scroll = new QScrollArea(m_content);
        m_scroll->setObjectName(QString::fromLatin1(GraphSemanticsIds::kSearchResults));
        // The hits are the focus stops; the list is named for what it holds.
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->setAccessibleName(tovrin::tr(QStringLiteral("graphList.searchResults")));
        AccessibleSemantics::set(m_scroll, QAccessible::List);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The thumb stays in sight whenever there is anything to scroll, not only while scrolling.
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The sheet is filled in with a width of 4, the colour as "#4b5565" (name() leaves the
        // alpha out) and a radius of min(4, 4 / 2) = 2.
        m_scroll->verticalScrollBar()->setStyleSheet(
            QStringLiteral("QScrollBar:vertical { width: %1px; background: transparent; margin: 0; }"
                           "QScrollBar::handle:vertical { background: %2; min-height: 24px; border-radius: %3px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                .arg(kScrollbarThickness)
                .arg(QColor::fromRgba(kScrollbarColor).name())
                // A radius beyond half the thickness draws nothing rounder.
                .arg(std::min(kScrollbarRadius, kScrollbarThickness / 2)));
        m_scroll->viewport()->setAutoFillBackground(false);
        auto* list = new QWidget;
        auto* listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(0);
        const QList<SearchItem> results = state.searchResults();
        for (qsizetype i = 0; i < results.size(); ++i) {
            auto* tile = new SearchItemTileWidget(results[i], m_onTap, list);
            tile->setObjectName(GraphSemanticsIds::searchItemTile(static_cast<int>(i)));
            // Lets eventFilter() see the row's focus and key events.
            tile->installEventFilter(this);
            listLayout->addWidget(tile);
        }
        // Takes up any height left over, so the rows keep their own height at the top instead of
        // being stretched.
        listLayout->addStretch(1);
        // setWidget() takes the list over and turns its background filling on, so switching that
        // off has to come after this call.
        m_scroll->setWidget(list);
        // The card paints the white behind the rows; the scroll area would fill its content in the
        // window's colour.
        list->setAutoFillBackground(false);
        contentLayout->addWidget(m_scroll);
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(m_content);
}

// Measures for the width the card is about to get, not the one it has, because place() calls this
// before setting the geometry. Rows adding up to 420 give 365, and the list scrolls; rows adding
// up to 120 give 120.
int GraphSearchOverlayComponent::contentHeight() const {
    const int cardWidth = parentWidget() != nullptr ? parentWidget()->width() - 2 * kSideMargin : width();
    int height = 0;
    if (m_errorLabel != nullptr) {
        height = m_errorLabel->heightForWidth(std::max(0, cardWidth));
        // A negative answer means the label has no height that depends on its width; its size hint
        // stands in.
        if (height < 0) {
            height = m_errorLabel->sizeHint().height();
        }
    } else {
        for (const SearchItemTileWidget* tile : tiles()) {
            height += tile->sizeHint().height();
        }
    }
    return std::min(kMaxHeight, height);
}

// The widget is larger than the card by the shadow margin on every side. In a 400 x 800 parent
// with an inset of 20 and content 200 high, the card is 368 wide and ends at 800 - 70 = 730, so
// the widget goes to (10, 524) with a size of 380 x 212 and the card's top left lies at (16, 530).
void GraphSearchOverlayComponent::place() {
    const QWidget* host = parentWidget();
    if (host == nullptr) {
        return;
    }
    const int cardWidth = std::max(0, host->width() - 2 * kSideMargin);
    const int cardHeight = contentHeight();
    const int bottom = host->height() - (m_bottomInset + kBottomOffset);
    setGeometry(kSideMargin - kShadowMargin, bottom - cardHeight - kShadowMargin, cardWidth + 2 * kShadowMargin,
                cardHeight + 2 * kShadowMargin);
}

bool GraphSearchOverlayComponent::focusFirstHit() {
    const QList<SearchItemTileWidget*> hits = tiles();
    // The rows outlive m_showing during a fade-out, so having rows is not enough to take the
    // focus.
    if (!m_showing || hits.isEmpty()) {
        return false;
    }
    hits.first()->setFocus(Qt::TabFocusReason);
    return true;
}

bool GraphSearchOverlayComponent::eventFilter(QObject* watched, QEvent* event) {
    if (auto* tile = qobject_cast<SearchItemTileWidget*>(watched)) {
        if (event->type() == QEvent::FocusIn && m_scroll != nullptr) {
            m_scroll->ensureWidgetVisible(tile, 0, 0);
        } else if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            // Escape on a hit leaves the search, as it does in the field, not the screen.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                // Accepting the ShortcutOverride makes Qt deliver Escape as a key press instead of
                // firing a shortcut bound to it. Only the key press that follows emits the signal,
                // so the pair asks once.
                event->accept();
                if (event->type() == QEvent::KeyPress) {
                    // The signal's receivers run inside the emit and may destroy the row, so it is
                    // reached only through the guard afterwards.
                    const QPointer<SearchItemTileWidget> guard(tile);
                    Q_EMIT leaveRequested();
                    // Nobody took the focus: it still leaves the hit.
                    if (guard && guard->hasFocus()) {
                        guard->clearFocus();
                    }
                }
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == parent()) {
        // The parent already has its new size here. A new width can also wrap the error text
        // differently, so the height is worked out again along with the position.
        if (event->type() == QEvent::Resize) {
            place();
        } else if (event->type() == QEvent::ChildAdded) {
            // The parent's parts made after the panel would cover it: it stays on top.
            const auto* added = static_cast<QChildEvent*>(event)->child();
            if (added != this && added->isWidgetType()) {
                raise();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GraphSearchOverlayComponent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(cardRect());
    // Painted before the card, which then covers all of the shadow but the part that spreads into
    // the margin.
    paintElevationShadow(painter, card, kCornerRadius, kElevation, widgetColorTokens(this).shadow);
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, QColor::fromRgba(kSearchPanelColor));
}

void GraphSearchOverlayComponent::fadeTo(qreal target) {
    // Both timers of an earlier fade stop first; a late finisher would otherwise jump to the new
    // target and cut this fade short.
    m_fadeTicker.cancel();
    m_fadeFinisher.cancel();
    m_fadeFrom = m_opacity;
    m_fadeTarget = target;
    m_fadeElapsedMs = 0;
    // A fade turned around midway takes only the time of the way back.
    m_fadeDurationMs = std::llround(static_cast<double>(kFadeDuration.count()) * std::abs(target - m_opacity));
    // Already at the target: nothing to animate, and onFadeTick() never has to divide by zero. For
    // comparison, turning back to 0 from 0.25 takes 200 * 0.25 = 50 ms.
    if (m_fadeDurationMs <= 0) {
        finishFade();
        return;
    }
    m_fadeTicker = m_scheduler->periodic(kFadeTick, [this] { onFadeTick(); });
    m_fadeFinisher = m_scheduler->singleShot(std::chrono::milliseconds(m_fadeDurationMs), [this] { finishFade(); });
}

// Time is counted in ticks, not read from a clock. A full fade of 200 ms has 12 whole ticks of 16,
// which reach 192 / 200 = 0.96; the finisher sets the exact end value.
void GraphSearchOverlayComponent::onFadeTick() {
    m_fadeElapsedMs += kFadeTick.count();
    const qreal t = std::min<qreal>(1.0, static_cast<qreal>(m_fadeElapsedMs) / static_cast<qreal>(m_fadeDurationMs));
    setOpacity(m_fadeFrom + (m_fadeTarget - m_fadeFrom) * t);
}

void GraphSearchOverlayComponent::finishFade() {
    m_fadeTicker.cancel();
    m_fadeFinisher.cancel();
    setOpacity(m_fadeTarget);
    // A panel faded to 0 would still lie over the parent and take its mouse presses, so it is
    // really hidden.
    if (m_fadeTarget <= 0) {
        hide();
    }
}

// Every change of opacity comes through here after construction, which keeps m_opacity, the
// starting point of the next fade, equal to what the effect draws.
void GraphSearchOverlayComponent::setOpacity(qreal opacity) {
    m_opacity = std::clamp<qreal>(opacity, 0, 1);
    m_effect->setOpacity(m_opacity);
    // Fully shown, the panel draws straight, without the effect's off-screen pass.
    m_effect->setEnabled(m_opacity < 1);
}

} // namespace tovrin
