/*
 * Shows the log history as a scrollable card list with chip filters, a search field, a toolbar, a
 * count line and a button that jumps to the newest entry. New records go straight into the list
 * model, while the widgets catch up later in one queued refresh. User actions change the state
 * held here, pass it to the model and, where there is a store for it, to the preferences, and then
 * call refresh(), which derives the visible state of the controls from that state and the model's
 * counts. State must therefore be changed before refresh() runs. Chip rows wrap to the width, and
 * the panels around them slide open by animating their height.
 */
#include "features/diagnostic_logs/presentation/widgets/log_history_view_widget.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/routing/log_detail_route_data.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/progress_animation.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/domain/services/diagnostic_logs_preferences.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_card_delegate.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_settings_sheet_widget.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_list_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tovrin {

namespace {

// Row height calculation and chip placement both use these values. If one of them used another
// number, chips would be cut off or leave a gap under the last row.
constexpr int kChipGap = 8;
constexpr int kRowGap = 6;
constexpr int kChipHeight = 28;

// Bold is for the count, normal for the label. Measuring and painting both take their fonts from
// here, so the measured width matches what is drawn.
QFont logViewerChipFont(const QFont& base, bool bold) {
    QFont font = base;
    font.setPixelSize(11);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    return font;
}

// Takes the colour by value, so the theme's own colour stays as it is. Alpha runs from 0 to 255:
// 128 is about half opaque, 38 about 15 percent.
QColor logViewerAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

// An icon button of the toolbar with an optional dot at its top right corner.
class ToolbarSvgBadgeButton final : public SvgIconButton {
public:
    using SvgIconButton::SvgIconButton;
    // Setting the badge or its colour does not repaint the button. Whoever changes them calls
    // update() afterwards, as refresh() does.
    bool badge = false;
    QColor badgeColor;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The icon is painted first, so that the dot lies on top of it.
        SvgIconButton::paintEvent(event);
        if (!badge) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badgeColor);
        // A 7 px dot with 3 px left free above it and to its right: on a button 36 px wide it
        // covers x from 26 to 32.
        painter.drawEllipse(QRect(width() - 10, 3, 7, 7));
    }
};

} // namespace

// Wraps one content widget, takes it as a child and reveals it by growing from no height to the
// content's full height. It starts hidden, so the surrounding layout gives it no space until
// setShown(true).
RevealSizeArea::RevealSizeArea(QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content), m_animation(new ProgressAnimation(
                                               0, [this] { step(); }, this)) {
    m_content->setParent(this);
    // setParent() hides a widget, so the content has to be shown again. From here on only the area
    // itself is switched visible or hidden.
    m_content->show();
    m_content->installEventFilter(this);
    // A run from where it already is (hiding what never showed) may not step at all.
    connect(m_animation, &QAbstractAnimation::finished, this, [this] { step(); });
    // With a fixed vertical policy the layout gives the area exactly its sizeHint() height, which
    // is what the animation changes.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setVisible(false);
}

// Asking for the state already set does nothing, so refresh() can call this on each run without
// restarting the animation. A change in the middle of a run turns the movement round towards the
// new end.
void RevealSizeArea::setShown(bool shown) {
    if (shown == m_shown) {
        return;
    }
    m_shown = shown;
    // The area must be visible during the run in both directions. When hiding, step() makes it
    // invisible once the progress has reached 0.
    setVisible(true);
    m_animation->animateTo(shown ? 1.0 : 0.0, std::chrono::milliseconds(kDurationMs),
                           QEasingCurve(QEasingCurve::InOutCubic));
}

// Full height of the content, whatever the progress. Before the first layout the width is still 0,
// and the content's preferred width stands in for it, since wrapping chips at width 0 would give
// one row per chip.
int RevealSizeArea::contentHeight() const {
    const int width = this->width() > 0 ? this->width() : m_content->sizeHint().width();
    return m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
}

// The height is the content height times the progress: 80 px of content at progress 0.25 gives 20
// px.
QSize RevealSizeArea::sizeHint() const {
    return {m_content->sizeHint().width(), static_cast<int>(std::lround(contentHeight() * m_animation->progress()))};
}

// The minimum height equals the hint, so a tight layout can't squeeze the area, while the width
// may shrink to 0.
QSize RevealSizeArea::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void RevealSizeArea::step() {
    // Restarting the run may pass through the old end for a moment; what counts is where it is now.
    setVisible(m_shown || m_animation->progress() > 0.0);
    // The hint depends on the progress, and the layout asks for it again only after being told
    // that it changed.
    updateGeometry();
}

bool RevealSizeArea::eventFilter(QObject* watched, QEvent* event) {
    // The content asks for a new height (its chips changed): the area follows at once.
    if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        // The content is not in a layout of the area, so its geometry has to be set by hand here
        // and in resizeEvent().
        m_content->setGeometry(0, 0, width(), contentHeight());
        updateGeometry();
    }
    // The event is passed on, so the content's own layout still handles the request.
    return QWidget::eventFilter(watched, event);
}

void RevealSizeArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The content keeps its full height even while the area is lower. It is clipped at the bottom
    // during the animation rather than pressed together.
    m_content->setGeometry(0, 0, width(), contentHeight());
}

// One filter chip, showing a count and a label. The entry is fixed for the life of the widget; a
// changed count or selection is shown by building a new chip in FilterChipsRowWidget::setChips().
AccentFilterChipWidget::AccentFilterChipWidget(ChipEntry entry, bool selected, const LogHistoryViewTheme& theme,
                                               QWidget* parent)
    : QAbstractButton(parent), m_entry(std::move(entry)), m_theme(theme) {
    // Being checkable, the button flips its own check mark on a click before clicked is emitted.
    // The selection sets in the viewer are then changed to match.
    setCheckable(true);
    setChecked(selected);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("diagnosticLogs.chip.") + m_entry.label);
    setAccessibleName(m_entry.label + QStringLiteral(", ") + QString::number(m_entry.count));
}

// Width at which nothing is elided. The 4 is the gap between count and label, and the 22 holds the
// 8 px insets on both sides plus 6 px to spare: a count of 20 px and a label of 50 px give 96 px.
int AccentFilterChipWidget::naturalWidth() const {
    const QFontMetrics countMetrics(logViewerChipFont(font(), true));
    const QFontMetrics labelMetrics(logViewerChipFont(font(), false));
    return countMetrics.horizontalAdvance(QString::number(m_entry.count)) + 4 +
           labelMetrics.horizontalAdvance(m_entry.label) + 22;
}

QSize AccentFilterChipWidget::sizeHint() const {
    return QSize(naturalWidth(), kChipHeight);
}

void AccentFilterChipWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An entry without a colour of its own falls back to the half transparent text colour.
    const QColor chipColor = m_entry.color.value_or(logViewerAlpha(m_theme.textColor, 128));
    // The inset of 1 px keeps the 1.5 px border, which is drawn centred on the edge, inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor textColor;
    if (isChecked()) {
        painter.setPen(QPen(chipColor, 1.5));
        painter.setBrush(logViewerAlpha(chipColor, 38));
        textColor = chipColor;
    } else {
        painter.setPen(QPen(logViewerAlpha(m_theme.textColor, 77), 1));
        painter.setBrush(m_theme.cardColor);
        textColor = logViewerAlpha(m_theme.textColor, 179);
    }
    painter.drawRoundedRect(box, 8, 8);
    // The focus ring is dashed and lies inside the border, so keyboard focus can be told apart
    // from the checked state.
    if (hasFocus()) {
        painter.setPen(QPen(m_theme.textColor, 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 6, 6);
    }
    painter.setPen(textColor);
    const QFont countFont = logViewerChipFont(font(), true);
    const QString count = QString::number(m_entry.count);
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
    painter.setFont(countFont);
    painter.drawText(QRect(8, 0, countWidth, height()), Qt::AlignVCenter, count);
    const QFont labelFont = logViewerChipFont(font(), false);
    painter.setFont(labelFont);
    // The label gets what is left after the count, the gap and the insets. A chip squeezed below
    // its natural width elides the label and keeps the count whole; the lower bound of 0 avoids a
    // negative width.
    const QRect labelRect(8 + countWidth + 4, 0, std::max(width() - 8 - countWidth - 4 - 8, 0), height());
    painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(labelFont).elidedText(m_entry.label, Qt::ElideRight, labelRect.width()));
}

FilterChipsRowWidget::FilterChipsRowWidget(const QString& name, std::function<void(const QString&)> onToggle,
                                           QWidget* parent)
    : QWidget(parent), m_onToggle(std::move(onToggle)) {
    setObjectName(name);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The number of rows depends on the width, so the layout has to ask heightForWidth() instead
    // of relying on a fixed hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Replaces the chips when an entry, its order or its selection differs from what is shown.
// Otherwise the widgets are kept, which spares the work on each refresh and leaves keyboard focus
// where it is.
void FilterChipsRowWidget::setChips(const ChipMap& chips, const QSet<QString>& selected,
                                    const LogHistoryViewTheme& theme) {
    bool same = chips.size() == m_chips.size();
    // The size comparison comes first and stops the loop when it fails, so m_chips is not read
    // past its end.
    for (qsizetype i = 0; same && i < chips.size(); ++i) {
        same = m_chips[i]->entry() == chips[i] && m_chips[i]->isChecked() == selected.contains(chips[i].label);
    }
    if (same) {
        return;
    }
    qDeleteAll(m_chips);
    m_chips.clear();
    for (const ChipEntry& entry : chips) {
        auto* chip = new AccentFilterChipWidget(entry, selected.contains(entry.label), theme, this);
        const QString key = entry.label;
        connect(chip, &QAbstractButton::clicked, this, [this, key] {
            if (m_onToggle) {
                m_onToggle(key);
            }
        });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        chip->show();
        m_chips.append(chip);
    }
    // The width may not have changed, in which case no resize event would come to place the new
    // chips.
    relayout();
    // Reaches the RevealSizeArea around the panel as a layout request, which then takes the new
    // height.
    updateGeometry();
}

// Fills rows greedily in chip order, using natural widths and the gaps between them. At width 320,
// chips of 120, 100 and 90 sum to 120, then 228, then 326, so the third starts a second row.
QList<QStringList> FilterChipsRowWidget::rowsFor(int width) const {
    QList<QStringList> rows;
    QStringList current;
    int sum = 0;
    for (const AccentFilterChipWidget* chip : m_chips) {
        const int w = chip->naturalWidth();
        // The first chip is taken without a width check, so a chip wider than the row still gets a
        // row to itself.
        if (current.isEmpty()) {
            sum += w;
            current.append(chip->entry().label);
            continue;
        }
        sum += w + kChipGap;
        if (sum > width) {
            rows.append(current);
            current = {chip->entry().label};
            sum = w;
        } else {
            current.append(chip->entry().label);
        }
    }
    if (!current.isEmpty()) {
        rows.append(current);
    }
    return rows;
}

int FilterChipsRowWidget::heightForWidth(int width) const {
    const int rows = static_cast<int>(rowsFor(width).size());
    // Gaps lie only between rows: two rows take 2 * 28 + 6 = 62 px. Without chips the height is 0,
    // and the case is split off because the formula would give -6.
    return rows == 0 ? 0 : rows * kChipHeight + (rows - 1) * kRowGap;
}

QSize FilterChipsRowWidget::sizeHint() const {
    // Until the widget has a width, 320 is assumed for wrapping.
    return QSize(320, heightForWidth(width() > 0 ? width() : 320));
}

void FilterChipsRowWidget::resizeEvent(QResizeEvent*) {
    relayout();
}

// Places the chips by the same row split that heightForWidth() counted, so they fit the height the
// layout gave. Chips are looked up by label, which therefore has to be unique within one row
// widget.
void FilterChipsRowWidget::relayout() {
    const QList<QStringList> rows = rowsFor(width());
    QHash<QString, AccentFilterChipWidget*> byKey;
    for (AccentFilterChipWidget* chip : m_chips) {
        byKey.insert(chip->entry().label, chip);
    }
    int y = 0;
    for (const QStringList& row : rows) {
        // Each chip stretched by round(w * 100), so a row fills the width in proportion.
        qint64 totalFlex = 0;
        for (const QString& key : row) {
            totalFlex += std::lround(byKey.value(key)->naturalWidth() * 100.0);
        }
        // The width left to share once the gaps are taken off.
        const int free = std::max(width() - kChipGap * static_cast<int>(row.size() - 1), 0);
        int x = 0;
        for (const QString& key : row) {
            AccentFilterChipWidget* chip = byKey.value(key);
            const qint64 flex = std::lround(chip->naturalWidth() * 100.0);
            // Each chip gets its share rounded down. Chips of 120 and 100 in a width of 320 share
            // 312 px and become 170 and 141, ending at 319, so rounding can't push a row past the
            // edge. A chip alone in its row takes the full width.
            const int w = totalFlex > 0 ? static_cast<int>(free * flex / totalFlex) : free;
            chip->setGeometry(x, y, w, kChipHeight);
            x += w + kChipGap;
        }
        y += kChipHeight + kRowGap;
    }
}

// Builds the widgets first, then loads the history and subscribes, and calls refresh() last, since
// that touches nearly all of them. Preferences and history may be absent; the view then keeps its
// default settings or starts empty.
LogHistoryViewWidget::LogHistoryViewWidget(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_deps(std::move(dependencies)) {
    setObjectName(QStringLiteral("diagnosticLogs.viewer"));
    if (m_deps.preferences) {
        m_isReversed = m_deps.preferences->isReversed();
        m_isExpanded = m_deps.preferences->isExpanded();
        m_autoScroll = m_deps.preferences->isAutoScrollEnabled();
    }
    const LogHistoryViewTheme& theme = m_deps.theme;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme.backgroundColor);
    setPalette(palette);
    setAutoFillBackground(true);

    m_model = new LogHistoryListModel(theme, this);
    // Set on the model directly. The viewer's own setReversed() and setExpanded() would write the
    // preferences back and call refresh() before the widgets exist.
    m_model->setReversed(m_isReversed);
    m_model->setAllExpanded(m_isExpanded);

    // Filter panel: chips, then the search field; hidden areas take no space.
    auto* chipsBox = new QWidget();
    auto* filterLayout = new QVBoxLayout(chipsBox);
    filterLayout->setContentsMargins(12, 8, 12, 0);
    filterLayout->setSpacing(6);
    m_categoryRow = new FilterChipsRowWidget(QStringLiteral("diagnosticLogs.categoryChips"),
                                             [this](const QString& key) { toggleCategory(key); });
    m_levelRow = new FilterChipsRowWidget(QStringLiteral("diagnosticLogs.levelChips"),
                                          [this](const QString& key) { toggleLevel(key); });
    filterLayout->addWidget(m_categoryRow);
    filterLayout->addWidget(m_levelRow);
    m_filterArea = new RevealSizeArea(chipsBox, this);
    m_filterArea->setObjectName(QStringLiteral("diagnosticLogs.filterArea"));

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("diagnosticLogs.search"));
    m_search->setPlaceholderText(tovrin::tr(QStringLiteral("diagnosticLogs.search")));
    m_search->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.search")));
    m_search->addAction(QIcon(QStringLiteral("assets/icons/search.svg")), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // setSearchQuery() stores the query before it changes the field, so text set by the
        // program is equal here and does not filter a second time.
        if (text != m_searchQuery) {
            setSearchQuery(text);
        }
    });
    auto* searchHolder = new QWidget();
    auto* searchLayout = new QHBoxLayout(searchHolder);
    searchLayout->setContentsMargins(12, 6, 12, 0);
    searchLayout->addWidget(m_search);
    m_searchArea = new RevealSizeArea(searchHolder, this);
    m_searchArea->setObjectName(QStringLiteral("diagnosticLogs.searchArea"));

    // Toolbar.
    auto* toolbar = new QWidget(this);
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(12, 4, 12, 0);
    toolbarLayout->setSpacing(4);
    toolbarLayout->addStretch();
    // Buttons are kept by name, and each is a ToolbarSvgBadgeButton. refresh() casts the map's
    // entries to that type, so nothing else may be put in the map.
    const auto addButton = [&](const QString& name, const QString& icon, std::function<void()> action) {
        auto* button = new ToolbarSvgBadgeButton(20, icon, std::move(action), theme.textColor, 8);
        button->badgeColor = theme.textColor;
        button->setObjectName(QStringLiteral("diagnosticLogs.toolbar.") + name);
        toolbarLayout->addWidget(button);
        m_toolbar.insert(name, button);
    };
    addButton(QStringLiteral("search"), QStringLiteral("assets/icons/search.svg"), [this] { toggleSearch(); });
    addButton(QStringLiteral("filters"), QStringLiteral("assets/icons/filter-funnel.svg"), [this] { toggleFilters(); });
    // The order button shows an arrow up while newest first and down otherwise: two buttons, one shown.
    addButton(QStringLiteral("orderDown"), QStringLiteral("assets/icons/chevron-down.svg"),
              [this] { toggleReverse(); });
    addButton(QStringLiteral("order"), QStringLiteral("assets/icons/chevron-up.svg"), [this] { toggleReverse(); });
    // Index 0 is the button for newest first, index 1 the one for oldest first. Only the key
    // "order" stays in the map, and refresh() points it at whichever button is shown.
    m_orderButtons[0] = m_toolbar.value(QStringLiteral("order"));
    m_orderButtons[1] = m_toolbar.value(QStringLiteral("orderDown"));
    m_toolbar.remove(QStringLiteral("orderDown"));
    addButton(QStringLiteral("expand"), QStringLiteral("assets/icons/dataflow-01.svg"), [this] { toggleExpanded(); });
    addButton(QStringLiteral("copy"), QStringLiteral("assets/icons/copy.svg"), [this] {
        // Unequal counts mean that a filter hides something, and then only the visible records are
        // copied. The tooltip set in refresh() uses the same test.
        if (m_model->filteredCount() != m_model->totalCount()) {
            copyFilteredLogs();
        } else {
            copyAllLogs();
        }
    });
    addButton(QStringLiteral("settings"), QStringLiteral("assets/icons/tool.svg"), [this] { openSettings(); });
    toolbarLayout->addStretch();

    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("diagnosticLogs.count"));
    m_countLabel->setAlignment(Qt::AlignCenter);
    m_countLabel->setTextFormat(Qt::RichText);
    m_countLabel->setContentsMargins(0, 4, 0, 4);

    // The list, or the empty-filter state.
    m_list = new LogListViewWidget(this);
    m_list->setObjectName(QStringLiteral("diagnosticLogs.list"));
    m_list->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.logs")));
    m_list->setModel(m_model);
    m_delegate = new DiagnosticLogCardDelegate(theme, m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, theme.backgroundColor);
    m_list->setPalette(listPalette);
    connect(m_delegate, &DiagnosticLogCardDelegate::tapped, this,
            [this](const QModelIndex& index) { onItemTap(index.row()); });
    connect(m_delegate, &DiagnosticLogCardDelegate::copyRequested, this,
            [this](const QModelIndex& index) { copyItem(index.row()); });
    // Activation, such as Enter on the current row, does the same as a tap on the card.
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex& index) { onItemTap(index.row()); });
    // The shortcut works only while the list itself has focus, so copying selected text in the
    // search field is left alone.
    auto* copyShortcut = new QShortcut(QKeySequence::Copy, m_list, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copyShortcut, &QShortcut::activated, this, [this] {
        if (m_list->currentIndex().isValid()) {
            copyItem(m_list->currentIndex().row());
        }
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    // New or taller rows move the end of the list without changing the scroll value, so the range
    // has to be watched as well.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { onScroll(); });

    m_emptyState = new QWidget(this);
    m_emptyState->setObjectName(QStringLiteral("diagnosticLogs.noMatchingLogs"));
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    auto* emptyText = new QLabel(tovrin::tr(QStringLiteral("diagnosticLogs.noMatchingLogs")), m_emptyState);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);
    auto* clearButton = new QPushButton(tovrin::tr(QStringLiteral("diagnosticLogs.clear")), m_emptyState);
    clearButton->setObjectName(QStringLiteral("diagnosticLogs.clearFilters"));
    clearButton->setFlat(true);
    connect(clearButton, &QPushButton::clicked, this, [this] { clearFilters(); });
    m_clearFilters = clearButton;
    emptyLayout->addWidget(clearButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();

    m_listHolder = new QWidget(this);
    auto* stack = new QStackedLayout(m_listHolder);
    stack->addWidget(m_list);
    stack->addWidget(m_emptyState);

    for (int i = 0; i < 2; ++i) {
        // The jump buttons are children of the holder but not of its stacked layout, so they can
        // float above the list. placeJumpButton() gives them their position.
        auto* jump = new SvgIconButton(
            18,
            i == 0 ? QStringLiteral("assets/icons/chevrons-up.svg") : QStringLiteral("assets/icons/chevrons-down.svg"),
            [this] { scrollToLatest(); }, theme.textColor, 8, m_listHolder);
        jump->setObjectName(QStringLiteral("diagnosticLogs.jumpToLatest"));
        jump->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.reverseLogs")));
        jump->setToolTip(jump->accessibleName());
        jump->setAutoFillBackground(true);
        jump->hide();
        m_jumpButtons[i] = jump;
    }
    m_jumpButton = m_jumpButtons[0];

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_filterArea);
    layout->addWidget(m_searchArea);
    layout->addWidget(toolbar);
    layout->addWidget(m_countLabel);
    layout->addWidget(m_listHolder, 1);

    if (m_deps.history) {
        // The existing records are loaded before listening starts, so later records are appended
        // after them.
        m_model->resetRecords(m_deps.history->records());
        m_subscription =
            m_deps.history->newRecords().listen([this](const HistoryLogRecord& record) { onRecord(record); });
    }
    // Set before the first refresh, so that the initial fill does not count as new rows and start
    // an automatic scroll.
    m_lastFilteredCount = m_model->filteredCount();
    refresh();
}

LogHistoryViewWidget::~LogHistoryViewWidget() = default;

// Gives null for an unknown name. For "order" it gives the button currently shown.
SvgIconButton* LogHistoryViewWidget::toolbarButton(const QString& name) const {
    return m_toolbar.value(name);
}

// The model takes the record at once, and drops old ones to stay at the history's size. Only the
// update of the widgets around the list is put off.
void LogHistoryViewWidget::onRecord(const HistoryLogRecord& record) {
    const int historySize = m_deps.history ? m_deps.history->size() : 0;
    m_model->appendRecord(record, historySize);
    scheduleRefresh();
}

// Joins a burst of records into one refresh: 50 records arriving before the event loop runs again
// cause 50 model updates but a single redraw.
void LogHistoryViewWidget::scheduleRefresh() {
    if (m_refreshPending) {
        return;
    }
    m_refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that a request made while it runs queues another one.
            m_refreshPending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void LogHistoryViewWidget::applyFilter() {
    m_model->setFilter(m_searchQuery, m_selectedCategories, m_selectedLevels);
    refresh();
}

// Brings the controls in line with the current state and may be called at any time after
// construction. It does not filter; callers that change the query or a selection go through
// applyFilter().
void LogHistoryViewWidget::refresh() {
    ++m_redraws;
    const int total = m_model->totalCount();
    const int filtered = m_model->filteredCount();
    autoScrollIfNeeded(filtered);

    // A closed panel keeps its old chips, which saves rebuilding them for each record. Opening it
    // calls refresh() as well, so they are brought up to date before the area starts to show.
    if (m_showFilters) {
        m_categoryRow->setChips(m_model->categoryChips(), m_selectedCategories, m_deps.theme);
        m_levelRow->setChips(m_model->levelChips(), m_selectedLevels, m_deps.theme);
    }
    m_filterArea->setShown(m_showFilters);
    m_searchArea->setShown(m_showSearch);

    const bool hasFilters = !m_selectedCategories.isEmpty() || !m_selectedLevels.isEmpty();
    const bool hasSearch = !m_searchQuery.isEmpty();
    const QColor active = m_deps.theme.textColor;
    const QColor muted = logViewerAlpha(m_deps.theme.textColor, 115);
    const auto setButton = [&](const QString& name, const QString& tooltipKey, bool isActive, bool badge) {
        auto* button = static_cast<ToolbarSvgBadgeButton*>(m_toolbar.value(name));
        const QString tooltip = tovrin::tr(tooltipKey);
        button->setToolTip(tooltip);
        button->setAccessibleName(tooltip);
        button->setTint(isActive ? active : muted);
        button->badge = badge;
        button->update();
    };
    setButton(QStringLiteral("search"),
              m_showSearch ? QStringLiteral("diagnosticLogs.hideSearch") : QStringLiteral("diagnosticLogs.showSearch"),
              m_showSearch || hasSearch, hasSearch);
    setButton(QStringLiteral("filters"),
              m_showFilters ? QStringLiteral("diagnosticLogs.hideFilters")
                            : QStringLiteral("diagnosticLogs.showFilters"),
              m_showFilters || hasFilters, hasFilters);
    SvgIconButton* order = m_orderButtons[m_isReversed ? 0 : 1];
    // Read before the map entry is switched, while "order" still names the old button. Hiding a
    // focused widget loses its focus, and keyboard users would be thrown out of the toolbar on
    // each change of order.
    const bool orderHadFocus = m_toolbar.value(QStringLiteral("order"))->hasFocus();
    m_toolbar.insert(QStringLiteral("order"), order);
    m_orderButtons[m_isReversed ? 1 : 0]->setVisible(false);
    order->setVisible(true);
    if (orderHadFocus) {
        order->setFocus(Qt::TabFocusReason);
    }
    setButton(QStringLiteral("order"), QStringLiteral("diagnosticLogs.reverseLogs"), true, false);
    // setButton() reaches only the button in the map, so the hidden twin gets its name here.
    m_orderButtons[m_isReversed ? 1 : 0]->setAccessibleName(order->accessibleName());
    setButton(QStringLiteral("expand"),
              m_isExpanded ? QStringLiteral("diagnosticLogs.collapseLogs")
                           : QStringLiteral("diagnosticLogs.expandLogs"),
              m_isExpanded, false);
    setButton(QStringLiteral("copy"),
              filtered != total ? QStringLiteral("diagnosticLogs.copyFilteredLogs")
                                : QStringLiteral("diagnosticLogs.copyAllLogs"),
              false, false);
    setButton(QStringLiteral("settings"), QStringLiteral("diagnosticLogs.settings"), false, false);

    // Escaped because the label shows rich text, where a translation containing markup characters
    // would be read as tags.
    const QString logs = tovrin::tr(QStringLiteral("diagnosticLogs.logs")).toHtmlEscaped();
    if (filtered == total) {
        m_countLabel->setText(QString::number(total) + u' ' + logs);
    } else {
        // With 12 of 340 records passing, the line reads "12 / 340" followed by the translated
        // word, with the total in the muted colour.
        m_countLabel->setText(
            QString::number(filtered) +
            QStringLiteral("<span style=\"color:%1\"> / %2</span> ").arg(muted.name(QColor::HexArgb)).arg(total) +
            logs);
    }
    // The tags are removed so that screen readers don't get the markup.
    m_countLabel->setAccessibleName(m_countLabel->text().remove(QRegularExpression(QStringLiteral("<[^>]*>"))));

    auto* stack = static_cast<QStackedLayout*>(m_listHolder->layout());
    stack->setCurrentWidget(filtered > 0 ? static_cast<QWidget*>(m_list) : m_emptyState);
    // An empty history shows the same empty state as a filter without matches, but then there is
    // nothing to clear and the button is hidden.
    m_clearFilters->setVisible(hasFilters || hasSearch);
    m_jumpButtons[m_isReversed ? 1 : 0]->setVisible(false);
    // The arrow points to where the newest entry is: up when newest first, down otherwise.
    m_jumpButton = m_jumpButtons[m_isReversed ? 0 : 1];
    m_jumpButton->setVisible(!m_isAtLatest && filtered > 0);
    placeJumpButton();
}

// Follows the newest entry only if the user is already there, so someone reading older entries is
// not pulled away. The trigger is a higher filtered count than at the last refresh, so a filter
// that is loosened from 40 to 55 rows scrolls too.
void LogHistoryViewWidget::autoScrollIfNeeded(int filtered) {
    if (m_autoScroll && filtered > m_lastFilteredCount && m_isAtLatest) {
        // After the list has laid out the new rows.
        QMetaObject::invokeMethod(
            this, [this] { scrollToLatest(); }, Qt::QueuedConnection);
    }
    // Stored even when no scroll takes place, so the next refresh compares with this count and not
    // with an older one.
    m_lastFilteredCount = filtered;
}

void LogHistoryViewWidget::scrollToLatest() {
    if (m_model->filteredCount() == 0) {
        return;
    }
    // Forces any pending layout now; otherwise the scroll bar's maximum could still belong to the
    // list without its newest rows.
    m_list->doItemsLayout();
    QScrollBar* bar = m_list->verticalScrollBar();
    bar->setValue(m_isReversed ? bar->minimum() : bar->maximum());
    // setValue() emits nothing when the value is unchanged, so the position is checked explicitly.
    onScroll();
}

// Keeps track of whether the view is within kLatestSlack of the newest end, which is the top when
// reversed and the bottom otherwise. The refresh runs only when that answer changes, not on each
// scroll step.
void LogHistoryViewWidget::onScroll() {
    const QScrollBar* bar = m_list->verticalScrollBar();
    const bool atLatest =
        m_isReversed ? bar->value() <= bar->minimum() + kLatestSlack : bar->value() >= bar->maximum() - kLatestSlack;
    if (atLatest != m_isAtLatest) {
        m_isAtLatest = atLatest;
        refresh();
    }
}

// Puts the button 16 px from the right and bottom edges of the list area, and raises it because
// the page of the stacked layout would otherwise cover it.
void LogHistoryViewWidget::placeJumpButton() {
    const QSize size = m_jumpButton->sizeHint();
    m_jumpButton->setGeometry(m_listHolder->width() - size.width() - 16, m_listHolder->height() - size.height() - 16,
                              size.width(), size.height());
    m_jumpButton->raise();
}

void LogHistoryViewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeJumpButton();
}

void LogHistoryViewWidget::toggleSearch() {
    m_showSearch = !m_showSearch;
    // Comes before setFocus(), since the field sits in an area that is hidden until refresh()
    // shows it. Closing the search keeps the query in force, and the badge on the button tells
    // that it is.
    refresh();
    if (m_showSearch) {
        m_search->setFocus(Qt::OtherFocusReason);
    }
}

void LogHistoryViewWidget::toggleFilters() {
    m_showFilters = !m_showFilters;
    refresh();
}

void LogHistoryViewWidget::toggleExpanded() {
    setExpanded(!m_isExpanded);
}

void LogHistoryViewWidget::toggleReverse() {
    setReversed(!m_isReversed);
}

void LogHistoryViewWidget::setReversed(bool value) {
    m_isReversed = value;
    m_model->setReversed(value);
    if (m_deps.preferences) {
        m_deps.preferences->setReversed(value);
    }
    // The newest end has just changed sides, so the same scroll position can mean something else
    // now.
    onScroll();
    // Needed as well, because onScroll() refreshes only when the position's meaning changed, while
    // the order button has to change in any case.
    refresh();
}

void LogHistoryViewWidget::setExpanded(bool value) {
    m_isExpanded = value;
    m_model->setAllExpanded(value);
    if (m_deps.preferences) {
        m_deps.preferences->setExpanded(value);
    }
    refresh();
}

void LogHistoryViewWidget::setAutoScroll(bool value) {
    m_autoScroll = value;
    if (m_deps.preferences) {
        m_deps.preferences->setAutoScrollEnabled(value);
    }
    refresh();
}

void LogHistoryViewWidget::toggleLevel(const QString& name) {
    // remove() tells whether the name was in the set. If it was, the chip is now off; if not, it
    // is added and switched on.
    if (!m_selectedLevels.remove(name)) {
        m_selectedLevels.insert(name);
    }
    applyFilter();
}

void LogHistoryViewWidget::toggleCategory(const QString& label) {
    if (!m_selectedCategories.remove(label)) {
        m_selectedCategories.insert(label);
    }
    applyFilter();
}

void LogHistoryViewWidget::setSearchQuery(const QString& query) {
    // Must come before setText(), whose textChanged signal is ignored only when the query already
    // matches.
    m_searchQuery = query;
    if (m_search->text() != query) {
        m_search->setText(query);
    }
    applyFilter();
}

void LogHistoryViewWidget::clearFilters() {
    m_selectedCategories.clear();
    m_selectedLevels.clear();
    // The query is emptied before the field for the same reason, so clearing all three filters
    // runs the filter once.
    m_searchQuery.clear();
    m_search->clear();
    applyFilter();
}

// A tap works in two stages: on a collapsed card it expands the card, on an expanded one it opens
// the details. An invalid index arrives as row -1 and is ignored.
void LogHistoryViewWidget::onItemTap(int row) {
    if (row < 0 || row >= m_model->filteredCount()) {
        return;
    }
    // A copy, because recordAt() refers into the model, and receivers of the signal or the opened
    // page may run code that changes the model.
    const HistoryLogRecord record = m_model->recordAt(row);
    if (m_model->isExpandedAt(row)) {
        Q_EMIT detailRequested(record);
        // Without a router the signal is still sent, so a host can show the details in its own
        // way.
        if (AppRouter* router = AppNavigator::routerOf(this)) {
            router->push(QLatin1String(RoutePaths::logDetail), LogDetailRouteData{record, m_deps.theme});
        }
        return;
    }
    // Expansion is remembered by the record's identity and not by row, since rows shift when
    // records arrive or the order is reversed.
    m_model->expandIdentity(logRecordIdentity(record));
    // The expanded card is taller, so the list has to measure its items again.
    m_list->relayoutItems();
    refresh();
}

void LogHistoryViewWidget::showToast(const QString& messageKey) {
    AppToast::show(this, tovrin::tr(messageKey), tovrin::tr(QStringLiteral("copiedToClipboard")), ToastType::success);
}

void LogHistoryViewWidget::copyText(const QString& text, const QString& messageKey) {
    if (m_deps.desktop) {
        m_deps.desktop->setClipboardText(text);
    }
    showToast(messageKey);
}

void LogHistoryViewWidget::copyItem(int row) {
    if (row < 0 || row >= m_model->filteredCount()) {
        return;
    }
    copyText(m_model->recordAt(row).toText(), QStringLiteral("diagnosticLogs.copiedToClipboard"));
}

// Copies in the order filteredRecords() gives, oldest first, even while the list shows the newest
// on top. Each record ends with a line break.
void LogHistoryViewWidget::copyFilteredLogs() {
    QString text;
    for (const HistoryLogRecord& record : m_model->filteredRecords()) {
        text += record.toText() + u'\n';
    }
    copyText(text, QStringLiteral("diagnosticLogs.filteredLogsCopied"));
}

void LogHistoryViewWidget::copyAllLogs() {
    QString text;
    // The history itself is the source when there is one; the model's mirror serves as a fallback.
    const QList<HistoryLogRecord> records = m_deps.history ? m_deps.history->records() : m_model->allRecords();
    for (const HistoryLogRecord& record : records) {
        text += record.toText() + u'\n';
    }
    copyText(text, QStringLiteral("diagnosticLogs.allLogsCopied"));
}

void LogHistoryViewWidget::openSettings() {
    // The callbacks hold a guarded pointer, which becomes null when the viewer is destroyed, so a
    // sheet that outlives it does nothing.
    const QPointer<LogHistoryViewWidget> self(this);
    // The sheet gets the current values as its starting state and reports changes through the
    // viewer's setters, so model, preferences and toolbar change together just as with the toolbar
    // buttons.
    auto* sheet = new DiagnosticLogsSettingsSheetWidget(
        DiagnosticLogsSettingsSheetWidget::Options{m_deps.history, m_isReversed, m_isExpanded, m_autoScroll,
                                                   [self](bool value) {
                                                       if (self) {
                                                           self->setReversed(value);
                                                       }
                                                   },
                                                   [self](bool value) {
                                                       if (self) {
                                                           self->setExpanded(value);
                                                       }
                                                   },
                                                   [self](bool value) {
                                                       if (self) {
                                                           self->setAutoScroll(value);
                                                       }
                                                   }});
    BottomSheetService::openCustomBottomSheet(this, sheet);
}

} // namespace tovrin
