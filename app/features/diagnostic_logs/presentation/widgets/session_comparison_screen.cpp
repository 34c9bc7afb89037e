/*
 * Runs the screen on which two log sessions are picked and compared. A tap on a slot starts a
 * coroutine that shows the source picker and passes the chosen source to the cubit. The cubit's
 * stateChanged signal leads to render(), which updates both slots and swaps the body for a
 * message, a reading view or the comparison panels. Read progress takes a shorter path that
 * updates only the reading view. The cubit is shared and may be null, and a pick can outlast the
 * screen, so those cases are checked before use.
 */
#include "features/diagnostic_logs/presentation/widgets/session_comparison_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"
#include "features/diagnostic_logs/presentation/widgets/log_analytics_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_reading_view.h"
#include "features/diagnostic_logs/presentation/widgets/log_source_picker_widget.h"
#include "features/diagnostic_logs/presentation/widgets/session_comparison_panels.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

namespace tovrin {

namespace {

// Limits only the desktop content; the mobile content takes the full width.
constexpr int kComparisonScreenMaxWidth = 1200;

// Moves the panel out of the parent it was built with and into the padded box, which owns it from
// then on.
QWidget* comparisonPadded(QWidget* panel, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 4, 16, 4);
    panel->setParent(box);
    layout->addWidget(panel);
    return box;
}

// This check and the three below are true only when neither side has data to show; data on one
// side is enough to keep the panel.
bool comparisonNoLevels(const SessionComparison& c) {
    return c.sessionA.levelCounts.isEmpty() && c.sessionB.levelCounts.isEmpty();
}
bool comparisonNoCategories(const SessionComparison& c) {
    return c.sessionA.categoryCounts.isEmpty() && c.sessionB.categoryCounts.isEmpty();
}
// The limit of two matches ComparisonTimelineWidget, which draws no line for a side with fewer
// buckets. The two must change together.
bool comparisonNoTimeline(const SessionComparison& c) {
    return c.sessionA.timeline.size() < 2 && c.sessionB.timeline.size() < 2;
}
bool comparisonNoTags(const SessionComparison& c) {
    return c.sessionA.topTags.isEmpty() && c.sessionB.topTags.isEmpty();
}

} // namespace

// The button covers the whole slot and holds the icon and label, while the slot itself paints the
// tinted background. The label starts empty, so showLabel() must run before the slot says
// anything.
SessionSlot::SessionSlot(const QString& objectName, const QColor& sideColor, std::function<void()> onTap,
                         QWidget* parent)
    : QWidget(parent), m_color(sideColor) {
    setFixedHeight(56);
    m_button = new AnalyticsRowButton(QString(), std::move(onTap), this);
    m_button->setObjectName(objectName);
    auto* row = new QHBoxLayout(m_button);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    m_icon = new CIcon(20, QStringLiteral("assets/icons/plus.svg"), sideColor, m_button);
    row->addWidget(m_icon);
    m_label = analyticsElidedLabel(QString(), 12, 400, widgetColorTokens(parent).textSecondary, m_button);
    row->addWidget(m_label, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
}

// Puts the slot in its filled or prompt look. Weight and colour depend on filled, so a new label
// is built each time in place of the old one.
void SessionSlot::showLabel(const QString& label, bool filled) {
    m_filled = filled;
    const AppColorTokens& tokens = widgetColorTokens(this);
    // The elided label keeps its full text as its accessible name.
    auto* replacement =
        analyticsElidedLabel(label, 12, filled ? 600 : 400, filled ? m_color : tokens.textSecondary, m_button);
    // replaceWidget() returns the layout item of the old label, which the caller must delete. The
    // label itself stays a child of the button and is deleted separately, after the swap, so the
    // layout never holds a dead widget.
    delete m_button->layout()->replaceWidget(m_label, replacement);
    delete m_label;
    m_label = replacement;
    m_icon->setAssetPath(filled ? QStringLiteral("assets/icons/layout-alt.svg")
                                : QStringLiteral("assets/icons/plus.svg"));
    m_icon->setTint(filled ? m_color : tokens.textSecondary);
    // The button carries the same string as the label, so the slot can be read out as one control.
    m_button->setAccessibleName(label);
    m_button->setText(label);
    // The background depends on m_filled, so the slot has to be repainted.
    update();
}

// Reads the accessible name because the visible text may have been shortened to fit.
QString SessionSlot::label() const {
    return m_label->accessibleName();
}

void SessionSlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A filled slot is tinted with its side's colour at 10 percent, an empty one with the
    // secondary text colour at 6 percent.
    QColor fill = m_filled ? m_color : widgetColorTokens(this).textSecondary;
    fill.setAlphaF(m_filled ? 0.1f : 0.06f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, fill);
}

// Both slots need pick, so each lambda holds a copy; swap has a single user and is moved. Slot A
// is bound to Side::left and slot B to Side::right, and showState() relies on the same pairing.
SessionSelectorWidget::SessionSelectorWidget(std::function<void(SessionComparisonCubit::Side)> pick,
                                             std::function<void()> swap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sessionSelector"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_a = new SessionSlot(
        QStringLiteral("sessionSlotA"), tokens.accent, [pick] { pick(SessionComparisonCubit::Side::left); }, this);
    m_b = new SessionSlot(
        QStringLiteral("sessionSlotB"), tokens.error, [pick] { pick(SessionComparisonCubit::Side::right); }, this);
    m_swap = new SvgIconButton(20, QStringLiteral("assets/icons/refresh-cw-05.svg"), std::move(swap),
                               tokens.textPrimary, 4, this);
    m_swap->setObjectName(QStringLiteral("sessionSwap"));
    m_swap->setToolTip(tovrin::tr(QStringLiteral("diagnosticLogs.comparison.swap")));
    // The button shows only an icon, so the tooltip text also serves as its accessible name.
    m_swap->setAccessibleName(m_swap->toolTip());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(m_a, 1);
    row->addWidget(m_swap);
    row->addWidget(m_b, 1);
    // Gives both slots their prompts and disables the swap button until a real state arrives.
    showState(SessionComparisonInitial{});
}

// Only two states fill a slot: LeftLoaded fills A, and Loaded fills both. In all others, loading
// and error included, both slots go back to their prompts.
void SessionSelectorWidget::showState(const SessionComparisonState& state) {
    std::optional<QString> left;
    std::optional<QString> right;
    if (const auto* leftLoaded = state.as<SessionComparisonLeftLoaded>()) {
        left = leftLoaded->leftAnalysis.sourceLabel;
    } else if (const auto* loaded = state.as<SessionComparisonLoaded>()) {
        left = loaded->comparison.sessionA.sourceLabel;
        right = loaded->comparison.sessionB.sourceLabel;
    }
    // Whether a slot is filled depends on a label being present, not on its text, so a session
    // with an empty label still counts as filled.
    m_a->showLabel(left.value_or(tovrin::tr(QStringLiteral("diagnosticLogs.comparison.selectSessionA"))),
                   left.has_value());
    m_b->showLabel(right.value_or(tovrin::tr(QStringLiteral("diagnosticLogs.comparison.selectSessionBSlot"))),
                   right.has_value());
    // Swapping needs both sessions, so LeftLoaded alone does not enable it.
    m_swap->setEnabled(state.is<SessionComparisonLoaded>());
}

// Puts the level and category charts side by side, and likewise duration and time range, while the
// timeline and tags take the full width. Duration and time range are built directly, without an
// emptiness check.
QWidget* buildDesktopComparisonContent(const SessionComparison& c, QWidget* parent) {
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("desktopComparisonContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ComparisonSummaryWidget(c, content));
    column->addWidget(diagnosticsPanelPair(
        QMargins(16, 4, 16, 4), 8, diagnosticsPanel<ComparisonLevelChartWidget>(c, comparisonNoLevels(c), content),
        diagnosticsPanel<ComparisonBarChartWidget>(c, comparisonNoCategories(c), content), content));
    column->addWidget(
        comparisonPadded(diagnosticsPanel<ComparisonTimelineWidget>(c, comparisonNoTimeline(c), content), content));
    column->addWidget(diagnosticsPanelPair(QMargins(16, 4, 16, 4), 8, new ComparisonDurationWidget(c, content),
                                           new ComparisonTimeRangeWidget(c, content), content));
    column->addWidget(
        comparisonPadded(diagnosticsPanel<ComparisonTagsWidget>(c, comparisonNoTags(c), content), content));
    column->addSpacing(16);
    // Takes up spare height, so the panels stay at the top of a tall window.
    column->addStretch(1);
    return diagnosticsScroll(new AppContentConstraints(kComparisonScreenMaxWidth, content),
                             QStringLiteral("desktopComparisonScroll"), parent);
}

// Stacks the same panels in one column. The order differs from the desktop one: the tags come
// before the time range, which stands last and not next to the duration.
QWidget* buildMobileComparisonContent(const SessionComparison& c, QWidget* parent) {
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("mobileComparisonContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ComparisonSummaryWidget(c, content));
    column->addWidget(
        comparisonPadded(diagnosticsPanel<ComparisonLevelChartWidget>(c, comparisonNoLevels(c), content), content));
    column->addWidget(
        comparisonPadded(diagnosticsPanel<ComparisonBarChartWidget>(c, comparisonNoCategories(c), content), content));
    column->addWidget(
        comparisonPadded(diagnosticsPanel<ComparisonTimelineWidget>(c, comparisonNoTimeline(c), content), content));
    column->addWidget(comparisonPadded(new ComparisonDurationWidget(c, content), content));
    column->addWidget(
        comparisonPadded(diagnosticsPanel<ComparisonTagsWidget>(c, comparisonNoTags(c), content), content));
    column->addWidget(comparisonPadded(new ComparisonTimeRangeWidget(c, content), content));
    column->addSpacing(16);
    column->addStretch(1);
    return diagnosticsScroll(content, QStringLiteral("mobileComparisonScroll"), parent);
}

SessionComparisonScreen::Dependencies SessionComparisonScreen::Dependencies::fromRegistry(ServiceLocator& locator) {
    return Dependencies{locator.get<SessionComparisonCubit>(), locator.get<GetLogFiles>()};
}

// The selector's callbacks only start work on the cubit; what is shown changes through its
// signals. With a null cubit nothing is connected and the screen stays in its initial state.
SessionComparisonScreen::SessionComparisonScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("sessionComparisonScreen"));
    const QString title = tovrin::tr(QStringLiteral("diagnosticLogs.comparison.title"));
    setAccessibleName(title);
    m_appBar = new DiagnosticsAppBar(QStringLiteral("sessionComparison"), title, this);
    connect(m_appBar, &DiagnosticsAppBar::backRequested, this, &SessionComparisonScreen::backRequested);
    m_selector = new SessionSelectorWidget(
        [this](SessionComparisonCubit::Side side) {
            // The tap handler cannot wait for a coroutine, so the task is detached and the handler
            // returns while the picker is still open.
            detach(pickAndLoadSide(side), QStringLiteral("SessionComparisonScreen.pick"));
        },
        [this] {
            if (m_dependencies.cubit && !m_dependencies.cubit->isClosed()) {
                m_dependencies.cubit->swapSessions();
            }
        },
        this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    // The body is not added here; render() appends it below these two and gives it all the
    // remaining height.
    column->addWidget(m_selector);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, widgetColorTokens(parent).background);
    setPalette(palette);
    if (m_dependencies.cubit) {
        connect(m_dependencies.cubit.get(), &CubitBase::stateChanged, this, &SessionComparisonScreen::render);
        connect(m_dependencies.cubit.get(), &SessionComparisonCubit::readProgressChanged, this,
                &SessionComparisonScreen::renderProgress);
    }
    // Draws the cubit's current state, as no signal is sent for a state reached before the
    // connections above were made.
    render();
}

SessionComparisonScreen::~SessionComparisonScreen() {
    if (m_dependencies.cubit) {
        // Comes first, so that no signal raised by close() or cancelLoad() can reach render() on a
        // screen being destroyed.
        disconnect(m_dependencies.cubit.get(), nullptr, this, nullptr);
        // Leaving stops running reads; the closed holder publishes nothing more.
        m_dependencies.cubit->close();
        m_dependencies.cubit->cancelLoad();
    }
}

// Does nothing unless the reading view is on show, since render() resets m_reading for every other
// state.
void SessionComparisonScreen::renderProgress() {
    if (m_reading != nullptr && m_dependencies.cubit) {
        m_reading->showProgress(m_dependencies.cubit->readProgress());
    }
}

// Waits for the user's choice and then for the load that matches it. The result is not returned:
// it reaches the screen through the cubit's state.
QCoro::Task<void> SessionComparisonScreen::pickAndLoadSide(SessionComparisonCubit::Side side) {
    // The screen may be destroyed while the picker is open, and the coroutine's own this pointer
    // would not show it.
    const QPointer<SessionComparisonScreen> guard(this);
    auto picking = LogSourcePickerWidget::show(this, m_dependencies.getLogFiles);
    const std::optional<LogSource> source = co_await std::move(picking);
    // The order matters: guard is tested before m_dependencies, because reading a member of a
    // destroyed screen would be undefined. No source means nothing was picked, so the current
    // state stays.
    if (!source || guard.isNull() || !m_dependencies.cubit || m_dependencies.cubit->isClosed()) {
        co_return;
    }
    // This copy keeps the cubit alive until the load ends, even if the screen goes away meanwhile.
    // From here on the coroutine uses only its own locals.
    const std::shared_ptr<SessionComparisonCubit> cubit = m_dependencies.cubit;
    if (std::holds_alternative<LogSourceCurrentMemory>(*source)) {
        auto loading = cubit->loadMemory(side);
        co_await std::move(loading);
    } else if (std::holds_alternative<LogSourceCurrentFile>(*source)) {
        auto loading = cubit->loadCurrentFile(side);
        co_await std::move(loading);
    } else if (const auto* file = std::get_if<LogSourceExistingFile>(&*source)) {
        // The pointer refers into source, which lives in the coroutine's frame and so stays valid
        // during the wait.
        auto loading = cubit->loadFile(side, file->path);
        co_await std::move(loading);
    } else {
        auto loading = cubit->importSide(side);
        co_await std::move(loading);
    }
}

// Rebuilds the body from scratch on every state change, so nothing inside the old one, such as its
// scroll position, carries over.
void SessionComparisonScreen::render() {
    if (m_body != nullptr) {
        layout()->removeWidget(m_body);
        m_body->hide();
        // Deletion is put off because this call can come from a click inside the old body, such as
        // its cancel button. Hiding it first keeps it from showing beside the new one until then.
        m_body->deleteLater();
    }
    // Both point into the body just discarded. Clearing them stops renderProgress() from using a
    // view about to be deleted.
    m_layout = nullptr;
    m_reading = nullptr;
    const AppColorTokens& tokens = widgetColorTokens(this);
    // A local copy, because the pointers returned by as() below refer into it.
    const SessionComparisonState state =
        m_dependencies.cubit ? m_dependencies.cubit->state() : SessionComparisonState(SessionComparisonInitial{});
    m_selector->showState(state);
    if (const auto* loaded = state.as<SessionComparisonLoaded>()) {
        // Both builders capture the comparison by value, so they can still build their content
        // after this local state is gone.
        const SessionComparison comparison = loaded->comparison;
        m_layout = new AppLayoutBuilder(
            [comparison](QWidget* parent) { return buildMobileComparisonContent(comparison, parent); },
            [comparison](QWidget* parent) { return buildDesktopComparisonContent(comparison, parent); }, this);
        m_layout->setObjectName(QStringLiteral("sessionComparisonLayout"));
        m_body = m_layout;
    } else if (const auto* error = state.as<SessionComparisonError>()) {
        m_body = diagnosticsMessageView(
            64, 13, QStringLiteral("comparisonErrorState"), QStringLiteral("assets/icons/error-circle.svg"),
            tokens.error, tovrin::tr(QStringLiteral("diagnosticLogs.comparison.parseFailed")), error->message, this);
    } else if (state.is<SessionComparisonLoading>()) {
        m_reading = new LogReadingView(
            QStringLiteral("comparison"),
            [this] {
                if (m_dependencies.cubit) {
                    m_dependencies.cubit->cancelLoad();
                }
            },
            this);
        m_reading->setObjectName(QStringLiteral("comparisonLoadingState"));
        m_body = m_reading;
        // Shows the progress made so far at once, without waiting for the next signal. It needs
        // m_reading to be set already.
        renderProgress();
    } else {
        // Covers the states without a result: once A is loaded the hint asks for session B,
        // otherwise for two sessions.
        const bool leftShown = state.is<SessionComparisonLeftLoaded>();
        m_body = diagnosticsMessageView(
            64, 13, QStringLiteral("comparisonEmptyState"), QStringLiteral("assets/icons/graph_view.svg"),
            tokens.border, tovrin::tr(QStringLiteral("diagnosticLogs.comparison.noData")),
            tovrin::tr(leftShown ? QStringLiteral("diagnosticLogs.comparison.selectSessionB")
                                 : QStringLiteral("diagnosticLogs.comparison.selectTwoSessions")),
            this);
    }
    // The cast relies on the constructor having installed a QVBoxLayout; plain QLayout has no
    // addWidget() that takes a stretch factor.
    static_cast<QVBoxLayout*>(layout())->addWidget(m_body, 1);
    // A child created after its parent is visible starts hidden, so the new body is shown
    // explicitly.
    m_body->show();
}

} // namespace tovrin
