/*
 * Shows one log analysis as a page under an app bar and rebuilds the body whenever the cubit's
 * state changes. The screen starts a load as soon as it is constructed and listens to the cubit.
 * Each state change then leads to render(), which swaps in a view for the loaded, error, loading
 * or empty case. A loaded state is laid out by one of two builders, wide or narrow, and both end
 * with a box that fills itself with the entry list a turn later. Picking another source only
 * drives the cubit, so its result comes back by the same path.
 */
#include "features/diagnostic_logs/presentation/widgets/log_analytics_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/presentation/state/log_analytics_cubit.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panels.h"
#include "features/diagnostic_logs/presentation/widgets/imported_logs_list_widget.h"
#include "features/diagnostic_logs/presentation/widgets/log_reading_view.h"
#include "features/diagnostic_logs/presentation/widgets/log_source_picker_widget.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

namespace tovrin {

namespace {

// Used by the desktop content only; the mobile content is not limited in width.
constexpr int kAnalyticsScreenMaxWidth = 1200;
// The box has this height before its list exists, so the list's later arrival does not move the
// rest of the column.
constexpr int kAnalyticsScreenListHeight = 500;
// Serves both as the gap between two paired panels and as the spacing between the rows, so the
// grid is even in both directions.
constexpr int kAnalyticsScreenPairGap = 8;

// Two panels side by side with equal widths; a hidden panel leaves its half blank.

// The entry list's box; the list itself is made on the next turn of the event loop, so the panels and
// a long list are not built in one turn.
QWidget* analyticsEntryBox(const LogAnalyticsLoaded& loaded, std::shared_ptr<IsolateRunnerInterface> runner,
                           QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("importedLogsListBox"));
    box->setFixedHeight(kAnalyticsScreenListHeight);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    // The box is the context object of the queued call, so if it is destroyed first, as when the
    // state changes again at once, Qt drops the call and the raw box and column pointers are not
    // used. The lambda holds its own entries and runner because loaded may be gone by then;
    // copying the QList shares its data and does not duplicate the entries.
    QMetaObject::invokeMethod(
        box,
        [box, column, entries = loaded.entries, runner = std::move(runner)] {
            column->addWidget(new ImportedLogsListWidget(entries, runner, box));
        },
        Qt::QueuedConnection);
    return box;
}

} // namespace

// The prefix keeps object names distinct between screens: "logAnalytics" gives
// "logAnalyticsAppBar", "logAnalyticsBack" and "logAnalyticsTitle".
DiagnosticsAppBar::DiagnosticsAppBar(const QString& objectPrefix, const QString& title, QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectPrefix + QStringLiteral("AppBar"));
    setFixedHeight(56);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_back = new SvgIconButton(
        24, QStringLiteral("assets/icons/arrow-left.svg"), [this] { Q_EMIT backRequested(); }, tokens.textPrimary, 6,
        this);
    m_back->setObjectName(objectPrefix + QStringLiteral("Back"));
    m_back->setToolTip(tovrin::tr(QStringLiteral("back")));
    // The button shows only an icon, so its tooltip text also serves as the name for assistive
    // technology.
    m_back->setAccessibleName(m_back->toolTip());
    m_title = analyticsElidedLabel(title, 18, 700, tokens.textPrimary, this);
    m_title->setObjectName(objectPrefix + QStringLiteral("Title"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    row->addWidget(m_back);
    // The title alone has a stretch factor, so it takes the spare width and pushes whatever
    // addAction() appends to the right end.
    row->addWidget(m_title, 1);
    // The label may be elided in a narrow window; the bar itself keeps the full title as its
    // accessible name.
    setAccessibleName(title);
}

// Appends to the row made in the constructor, so several actions stand from left to right in the
// order they were added. The bar owns the returned button.
SvgIconButton* DiagnosticsAppBar::addAction(const QString& objectName, const QString& icon, const QString& tooltip,
                                            std::function<void()> onTap) {
    auto* button = new SvgIconButton(22, icon, std::move(onTap), widgetColorTokens(this).textPrimary, 6, this);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    layout()->addWidget(button);
    return button;
}

void DiagnosticsAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The tokens are looked up at each paint, so the bar's two fills follow the current ones,
    // while the icon and title colours were set at construction.
    const AppColorTokens& tokens = widgetColorTokens(this);
    painter.fillRect(rect(), tokens.surface);
    // A one-pixel line along the bottom edge, drawn over the fill: at the fixed height of 56 it
    // covers row 55.
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens.borderLight);
}

// Builds the wide layout, with most panels in pairs. The content starts without a parent and is
// handed to the width constraint, which in turn goes into the scroll view returned to the caller.
QWidget* buildDesktopAnalyticsContent(const LogAnalyticsLoaded& loaded, QWidget* parent,
                                      std::shared_ptr<IsolateRunnerInterface> runner) {
    const LogAnalytics& a = loaded.analytics;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("desktopAnalyticsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(kAnalyticsScreenPairGap);
    column->addWidget(new AnalyticsSummaryWidget(a, content));
    column->addWidget(diagnosticsPanelPair(QMargins(0, 0, 0, 0), kAnalyticsScreenPairGap,
                                           new AnalyticsIssuesWidget(a, content),
                                           new AnalyticsHealthScoreWidget(a, content), content));
    column->addWidget(
        diagnosticsPanelPair(QMargins(0, 0, 0, 0), kAnalyticsScreenPairGap,
                             diagnosticsPanel<CategoryPieChartWidget>(a, a.categoryCounts.isEmpty(), content),
                             diagnosticsPanel<LevelBarChartWidget>(a, a.levelCounts.isEmpty(), content), content));
    // The flag is true below two points, so a timeline with a single point counts as empty here,
    // while the other flagged panels ask only whether their list is empty.
    column->addWidget(diagnosticsPanel<LogTimelineChartWidget>(a, a.timeline.size() < 2, content));
    column->addWidget(diagnosticsPanelPair(
        QMargins(0, 0, 0, 0), kAnalyticsScreenPairGap,
        diagnosticsPanel<AnalyticsErrorHotspotsWidget>(a, a.errorHotspots.isEmpty(), content),
        diagnosticsPanel<AnalyticsErrorBurstsWidget>(a, a.errorBursts.isEmpty(), content), content));
    column->addWidget(diagnosticsPanelPair(QMargins(0, 0, 0, 0), kAnalyticsScreenPairGap,
                                           new AnalyticsDurationWidget(a, content),
                                           new AnalyticsTimeRangeWidget(a, content), content));
    column->addWidget(diagnosticsPanelPair(
        QMargins(0, 0, 0, 0), kAnalyticsScreenPairGap,
        diagnosticsPanel<AnalyticsTagsWidget>(a, a.topTags.isEmpty(), content),
        diagnosticsPanel<AnalyticsRepeatedMessagesWidget>(a, a.repeatedMessages.isEmpty(), content), content));
    // The last use of the by-value runner, so it is moved on; it may be null.
    column->addWidget(analyticsEntryBox(loaded, std::move(runner), content));
    column->addSpacing(16);
    // Takes up any height left over in a tall window, so the rows above are not spread apart.
    column->addStretch(1);
    auto* centred = new AppContentConstraints(kAnalyticsScreenMaxWidth, content);
    return diagnosticsScroll(centred, QStringLiteral("desktopAnalyticsScroll"), parent);
}

// The same analysis in a single column. It is not just the desktop order unfolded: the health
// score is left out, and the time range comes after the tags and repeated messages, not beside the
// duration. A panel added to one builder has to be added to the other as well.
QWidget* buildMobileAnalyticsContent(const LogAnalyticsLoaded& loaded, QWidget* parent,
                                     std::shared_ptr<IsolateRunnerInterface> runner) {
    const LogAnalytics& a = loaded.analytics;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("mobileAnalyticsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(kAnalyticsScreenPairGap);
    column->addWidget(new AnalyticsSummaryWidget(a, content));
    column->addWidget(new AnalyticsIssuesWidget(a, content));
    column->addWidget(diagnosticsPanel<CategoryPieChartWidget>(a, a.categoryCounts.isEmpty(), content));
    column->addWidget(diagnosticsPanel<LevelBarChartWidget>(a, a.levelCounts.isEmpty(), content));
    column->addWidget(diagnosticsPanel<LogTimelineChartWidget>(a, a.timeline.size() < 2, content));
    column->addWidget(diagnosticsPanel<AnalyticsErrorHotspotsWidget>(a, a.errorHotspots.isEmpty(), content));
    column->addWidget(diagnosticsPanel<AnalyticsErrorBurstsWidget>(a, a.errorBursts.isEmpty(), content));
    column->addWidget(new AnalyticsDurationWidget(a, content));
    column->addWidget(diagnosticsPanel<AnalyticsTagsWidget>(a, a.topTags.isEmpty(), content));
    column->addWidget(diagnosticsPanel<AnalyticsRepeatedMessagesWidget>(a, a.repeatedMessages.isEmpty(), content));
    column->addWidget(new AnalyticsTimeRangeWidget(a, content));
    column->addWidget(analyticsEntryBox(loaded, std::move(runner), content));
    column->addSpacing(16);
    column->addStretch(1);
    return diagnosticsScroll(content, QStringLiteral("mobileAnalyticsScroll"), parent);
}

// Takes the services from the locator; only the file path comes from the caller, and an empty
// optional leads the constructor to load the current session.
LogAnalyticsScreen::Dependencies LogAnalyticsScreen::Dependencies::fromRegistry(ServiceLocator& locator,
                                                                                std::optional<QString> filePath) {
    Dependencies dependencies;
    dependencies.cubit = locator.get<LogAnalyticsCubit>();
    dependencies.getLogFiles = locator.get<GetLogFiles>();
    dependencies.filePath = std::move(filePath);
    dependencies.runner = locator.get<IsolateRunnerInterface>();
    return dependencies;
}

LogAnalyticsScreen::LogAnalyticsScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("logAnalyticsScreen"));
    const QString title = tovrin::tr(QStringLiteral("diagnosticLogs.analytics.title"));
    setAccessibleName(title);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_appBar = new DiagnosticsAppBar(QStringLiteral("logAnalytics"), title, this);
    connect(m_appBar, &DiagnosticsAppBar::backRequested, this, &LogAnalyticsScreen::backRequested);
    // The button belongs to the app bar, a child of this screen, so the captured this outlives the
    // button. The detached task needs its own guard, since it can still be waiting when the screen
    // goes.
    m_selectSource = m_appBar->addAction(
        QStringLiteral("logAnalyticsSelectSource"), QStringLiteral("assets/icons/clock-stopwatch.svg"),
        tovrin::tr(QStringLiteral("diagnosticLogs.analytics.selectSource")),
        [this] { detach(pickAndLoadSource(), QStringLiteral("LogAnalyticsScreen.pick")); });

    // The layout has to exist before the load starts below, because render() adds the body to it
    // and a state change may arrive while the load call is still running.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    // A plain QWidget does not fill its background by default; with this flag it paints the
    // palette's Window colour set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    if (const std::shared_ptr<LogAnalyticsCubit>& cubit = m_dependencies.cubit) {
        // Connected before the load starts, so a state published during the call itself is not
        // missed.
        connect(cubit.get(), &CubitBase::stateChanged, this, &LogAnalyticsScreen::render);
        connect(cubit.get(), &LogAnalyticsCubit::readProgressChanged, this, &LogAnalyticsScreen::renderProgress);
        // The first load starts with the screen, so its first frame already shows the loading view.
        if (m_dependencies.filePath) {
            detach(cubit->loadFromFile(*m_dependencies.filePath), QStringLiteral("LogAnalyticsScreen.loadFile"));
        } else {
            detach(cubit->loadFromCurrentSession(), QStringLiteral("LogAnalyticsScreen.loadMemory"));
        }
    }
    // Draws the state as it is now, even if no signal came. Without a cubit this is the only call,
    // and it shows the empty view.
    render();
}

LogAnalyticsScreen::~LogAnalyticsScreen() {
    if (const std::shared_ptr<LogAnalyticsCubit>& cubit = m_dependencies.cubit) {
        // The cubit is shared and may outlive the screen. Cutting its signals first keeps close()
        // and cancelLoad() from calling render() on a screen being torn down; QObject's own
        // disconnect would come only after this class's members are gone.
        disconnect(cubit.get(), nullptr, this, nullptr);
        // Leaving stops a running read; the closed holder publishes nothing more.
        cubit->close();
        cubit->cancelLoad();
    }
}

QCoro::Task<void> LogAnalyticsScreen::pickAndLoadSource() {
    // The picker can stay open for any length of time and the screen may be deleted meanwhile, so
    // the coroutine keeps a pointer that turns null in that case.
    const QPointer<LogAnalyticsScreen> guard(this);
    auto picking = LogSourcePickerWidget::show(this, m_dependencies.getLogFiles);
    const std::optional<LogSource> source = co_await std::move(picking);
    // The order matters: the guard is tested before m_dependencies is read, because that member is
    // gone along with the screen. A dismissed picker gives no source, and the shown state stays as
    // it was.
    if (!source || guard.isNull() || !m_dependencies.cubit || m_dependencies.cubit->isClosed()) {
        co_return;
    }
    // A local share keeps the cubit alive through the load, and nothing below reads a member of
    // the screen, so the screen may go while the load is awaited.
    const std::shared_ptr<LogAnalyticsCubit> cubit = m_dependencies.cubit;
    if (std::holds_alternative<LogSourceCurrentMemory>(*source)) {
        auto loading = cubit->loadFromCurrentSession();
        co_await std::move(loading);
    } else if (std::holds_alternative<LogSourceCurrentFile>(*source)) {
        auto loading = cubit->loadFromCurrentSessionFile();
        // The pointer taken in the next condition points into source, which lives in the
        // coroutine's frame, so the path remains valid until the load ends.
        co_await std::move(loading);
    } else if (const auto* file = std::get_if<LogSourceExistingFile>(&*source)) {
        auto loading = cubit->loadFromFile(file->path);
        co_await std::move(loading);
    } else {
        // Every choice other than the three tested above ends here, so a new kind of source would
        // be imported as external unless it gets its own branch.
        auto loading = cubit->importExternal();
        co_await std::move(loading);
    }
}

// Replaces the whole body; nothing of the old view is reused, so scroll position and chosen
// filters do not survive a state change.
void LogAnalyticsScreen::render() {
    if (m_body != nullptr) {
        layout()->removeWidget(m_body);
        // Deletion waits for the event loop, so the old view is hidden now or it would still be
        // seen beside the new one. It cannot be deleted at once: the state change may come from a
        // button inside it whose handler is still running.
        m_body->hide();
        m_body->deleteLater();
    }
    // Both point into the body just dismissed, so they are cleared before a branch sets the one
    // that fits the new state.
    m_layout = nullptr;
    m_reading = nullptr;
    const AppColorTokens& tokens = widgetColorTokens(this);
    // A local copy of the state; the pointers taken from it below are valid only until this call
    // returns.
    const LogAnalyticsState state =
        m_dependencies.cubit ? m_dependencies.cubit->state() : LogAnalyticsState(LogAnalyticsInitial{});

    if (const auto* loaded = state.as<LogAnalyticsLoaded>()) {
        auto* view = new QWidget(this);
        view->setObjectName(QStringLiteral("logAnalyticsLoaded"));
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        QLabel* source = analyticsElidedLabel(loaded->sourceLabel, 11, 500, tokens.textSecondary, view);
        source->setObjectName(QStringLiteral("logAnalyticsSourceLabel"));
        source->setContentsMargins(16, 6, 16, 6);
        column->addWidget(source);
        // Only the layout in use is built; the other is built when a width change asks for it.
        const LogAnalyticsLoaded copy = *loaded;
        const std::shared_ptr<IsolateRunnerInterface> runner = m_dependencies.runner;
        m_layout = new AppLayoutBuilder(
            [copy, runner](QWidget* parent) { return buildMobileAnalyticsContent(copy, parent, runner); },
            [copy, runner](QWidget* parent) { return buildDesktopAnalyticsContent(copy, parent, runner); }, width(),
            view);
        m_layout->setObjectName(QStringLiteral("logAnalyticsLayout"));
        column->addWidget(m_layout, 1);
        m_body = view;
    } else if (const auto* error = state.as<LogAnalyticsError>()) {
        m_body = diagnosticsMessageView(
            48, 12, QStringLiteral("analyticsErrorState"), QStringLiteral("assets/icons/error-circle.svg"),
            tokens.error, tovrin::tr(QStringLiteral("diagnosticLogs.analytics.parseFailed")), error->message, this);
    } else if (state.is<LogAnalyticsLoading>()) {
        m_reading = new LogReadingView(
            QStringLiteral("analytics"),
            [this] {
                // Only asks the cubit to stop; the view changes when the cubit publishes its next
                // state.
                if (m_dependencies.cubit) {
                    m_dependencies.cubit->cancelLoad();
                }
            },
            this);
        m_reading->setObjectName(QStringLiteral("analyticsLoadingState"));
        m_body = m_reading;
        // Fills in the progress reached so far, so the new view need not wait for the next
        // progress signal.
        renderProgress();
    } else {
        auto* view = diagnosticsMessageView(48, 12, QStringLiteral("analyticsEmptyState"),
                                            QStringLiteral("assets/icons/graph_view.svg"), tokens.textTertiary,
                                            tovrin::tr(QStringLiteral("diagnosticLogs.analytics.noData")),
                                            tovrin::tr(QStringLiteral("diagnosticLogs.analytics.noDataHint")), this);
        auto* button = new InkButton(
            tovrin::tr(QStringLiteral("diagnosticLogs.analytics.selectSource")),
            [this] { detach(pickAndLoadSource(), QStringLiteral("LogAnalyticsScreen.pick")); }, view);
        button->setObjectName(QStringLiteral("analyticsEmptySelectSource"));
        button->setAccessibleName(button->label());
        button->setFillColor(tokens.accent);
        button->setMaximumWidth(320);
        // Puts the button just before the last item of the message view: with four items it goes
        // in at index 3 and the former last one moves to 4. The cast relies on that view using a
        // QVBoxLayout.
        static_cast<QVBoxLayout*>(view->layout())
            ->insertWidget(view->layout()->count() - 1, button, 0, Qt::AlignHCenter);
        m_body = view;
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(m_body, 1);
    // A child created under a parent already on screen stays hidden until shown; this brings it up
    // in the same turn.
    m_body->show();
}

// Runs on each progress signal as well as from render(). Outside the loading state there is no
// reading view, and the signal is ignored.
void LogAnalyticsScreen::renderProgress() {
    if (m_reading != nullptr && m_dependencies.cubit) {
        m_reading->showProgress(m_dependencies.cubit->readProgress());
    }
}

} // namespace tovrin
