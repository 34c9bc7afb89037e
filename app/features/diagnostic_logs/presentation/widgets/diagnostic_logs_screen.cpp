/*
 * Builds the diagnostics screen: an app bar with actions, a banner about the current session and
 * the log viewer below. Actions travel from the buttons through callbacks to the screen, which
 * starts work on the export cubit; the outcome comes back through stateChanged to onExportState,
 * which sets the busy look and shows a toast. Clearing and exporting run as detached coroutines
 * that can outlast the screen, so they hold shared pointers to what they use. The destructor
 * closes both cubits, which tells a waiting export to stop.
 */
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/domain/services/diagnostic_logs_preferences.h"
#include "features/diagnostic_logs/presentation/state/export_logs_cubit.h"
#include "features/diagnostic_logs/presentation/state/export_options_cubit.h"
#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"
#include "features/diagnostic_logs/presentation/widgets/export_options_bottom_sheet_component.h"
#include "features/diagnostic_logs/presentation/widgets/log_files_sheet_component.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_view_widget.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Answers null for a service that isn't registered, so each user of the result has to test it or
// pass it to something that accepts null.
template <typename T>
std::shared_ptr<T> diagnosticScreenOptional(ServiceLocator& locator) {
    return locator.isRegistered<T>() ? locator.get<T>() : std::shared_ptr<T>();
}

// Wraps the labels of the banner onto as many lines as they need, 8 apart and 4 between lines.
class SessionInfoFlow final : public QWidget {
public:
    // The labels are children of this widget, which deletes them; the list only sets the order.
    // They get their positions on a resize, so the list should be filled before the widget is
    // first laid out.
    QList<QLabel*> items;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // Before the first layout there may be no width yet, so 320 stands in to give a sensible
    // height.
    QSize sizeHint() const override { return QSize(320, heightForWidth(width() > 0 ? width() : 320)); }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // One routine for measuring and placing, so that the height reported to the layout always fits
    // the real line breaks. With apply false nothing is moved, which lets the const size queries
    // call it. At a width of 200, labels of 90, 80 and 70 put the third on a new line, since 186 +
    // 70 is more than 200; with 14 pixel labels the height is 14 + 4 + 14 = 32.
    int place(int width, bool apply) const {
        int x = 0;
        int y = 0;
        int line = 0;
        for (QLabel* label : items) {
            const QSize size = label->sizeHint();
            // The test for x > 0 lets a label wider than the whole widget stay on the line it
            // starts, instead of leaving an empty line above it.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += line + 4;
                line = 0;
            }
            if (apply) {
                label->setGeometry(x, y, size.width(), size.height());
            }
            x += size.width() + 8;
            line = std::max(line, size.height());
        }
        return items.isEmpty() ? 0 : y + line;
    }
};

} // namespace

SessionInfoBannerWidget::SessionInfoBannerWidget(std::shared_ptr<const LogSessionContext> context,
                                                 std::shared_ptr<const WallClock> clock,
                                                 std::shared_ptr<DesktopServices> desktop, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_desktop(std::move(desktop)) {
    setObjectName(QStringLiteral("diagnosticLogs.sessionInfo"));
    // Without a session there is nothing to tell: the banner takes no room, and neither the copy
    // button nor the labels are created. labels() then answers an empty list, and copyReport
    // returns at once.
    if (!m_context) {
        setVisible(false);
        setFixedHeight(0);
        return;
    }
    const AppColorTokens& tokens = widgetColorTokens(this);
    setAccessibleName(QStringLiteral("Session info"));
    setAccessibleDescription(m_context->sessionId);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(6);
    auto* first = new QHBoxLayout();
    // Only an ornament: it has no action, takes no focus and lets mouse events pass through,
    // though it is built from the button class.
    auto* info = new SvgIconButton(16, QStringLiteral("assets/icons/info-circle.svg"), {}, tokens.textSecondary, 0);
    info->setFocusPolicy(Qt::NoFocus);
    info->setAccessibleName(QStringLiteral("Session info"));
    info->setAttribute(Qt::WA_TransparentForMouseEvents);
    first->addWidget(info);
    auto* id = new QLabel(m_context->sessionId);
    id->setObjectName(QStringLiteral("diagnosticLogs.sessionId"));
    QFont idFont = id->font();
    idFont.setBold(true);
    id->setFont(idFont);
    // Lets the user select the id alone, while the copy button takes the whole report.
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    first->addWidget(id, 1);
    m_copy = new SvgIconButton(
        16, QStringLiteral("assets/icons/copy.svg"), [this] { copyReport(); }, tokens.textSecondary, 6);
    m_copy->setObjectName(QStringLiteral("diagnosticLogs.sessionInfoCopy"));
    m_copy->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.sessionInfoCopied")));
    m_copy->setToolTip(tovrin::tr(QStringLiteral("copiedToClipboard")));
    first->addWidget(m_copy);
    layout->addLayout(first);

    // The order here is the order on screen. The device model is the only entry that is left out
    // when empty.
    QStringList texts;
    texts << m_context->appVersion + QStringLiteral(" (") + m_context->buildNumber + u')' << m_context->envFlavor
          << m_context->platform;
    if (!m_context->deviceModel.isEmpty()) {
        texts << m_context->deviceModel;
    }
    texts << m_context->locale << QStringLiteral("started ") + shortLogTime(m_context->startedAt);
    // Worked out once, so the label shows the age of the session at the moment the banner was
    // built. Without a clock it is 0.
    const qint64 elapsedMicros =
        clock ? clock->now().microsecondsSinceEpoch() - m_context->startedAt.microsecondsSinceEpoch() : 0;
    // A clock set back since the start would give a negative time, so it is held at 0.
    // Microseconds are divided by 1000: 90000000 become 90000 ms, a minute and a half.
    texts << QStringLiteral("\u2191 ") +
                 formatUptime(std::chrono::milliseconds(std::max<qint64>(elapsedMicros, 0) / 1000));
    auto* flow = new SessionInfoFlow();
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, tokens.textSecondary);
    for (const QString& text : texts) {
        auto* label = new QLabel(text, flow);
        QFont font = label->font();
        font.setPixelSize(11);
        label->setFont(font);
        label->setPalette(muted);
        flow->items.append(label);
        m_labels.append(label);
    }
    // With height for width the layout asks the flow how tall it gets at a given width, so the
    // banner grows when the labels need another line.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    flow->setSizePolicy(policy);
    layout->addWidget(flow);
}

QString SessionInfoBannerWidget::formatUptime(std::chrono::milliseconds elapsed) {
    return formatLogUptime(elapsed);
}

// Reads the texts back from the label widgets in their display order, so it answers what is really
// shown.
QStringList SessionInfoBannerWidget::labels() const {
    QStringList texts;
    for (const QLabel* label : m_labels) {
        texts.append(label->text());
    }
    return texts;
}

// Takes the report written by the session context, not the shortened texts of the labels.
void SessionInfoBannerWidget::copyReport() {
    if (!m_context) {
        return;
    }
    if (m_desktop) {
        m_desktop->setClipboardText(m_context->toReportString());
    }
    AppToast::show(this, tovrin::tr(QStringLiteral("diagnosticLogs.sessionInfoCopied")),
                   tovrin::tr(QStringLiteral("copiedToClipboard")), ToastType::success);
}

// The colours are looked up at each repaint, unlike those of the labels, which are fixed when the
// banner is built. The bottom row of pixels, at height() - 1, is the line that separates the
// banner from the viewer.
void SessionInfoBannerWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.fillRect(rect(), tokens.surface);
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens.borderLight);
}

// The component decides nothing itself: every button and menu item ends in a callback, and an
// empty callback makes it do nothing. The screen reports running work through setBusy.
DiagnosticLogsActionsComponent::DiagnosticLogsActionsComponent(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("diagnosticLogs.actions"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(2);
    // The handler tests m_busy in addition to the disabled state that setBusy gives the button, so
    // a tap that still gets through doesn't start a second run. The export button does the same.
    m_clear = new SvgIconButton(
        22, QStringLiteral("assets/icons/delete.svg"),
        [this] {
            if (!m_busy && m_callbacks.clear) {
                m_callbacks.clear();
            }
        },
        tokens.textPrimary, 8);
    m_clear->setObjectName(QStringLiteral("diagnosticLogs.clear"));
    m_clear->setToolTip(tovrin::tr(QStringLiteral("diagnosticLogs.clear")));
    m_clear->setAccessibleName(m_clear->toolTip());
    layout->addWidget(m_clear);
    m_export = new SvgIconButton(
        22, QStringLiteral("assets/icons/share.svg"),
        [this] {
            if (!m_busy && m_callbacks.exportLogs) {
                m_callbacks.exportLogs();
            }
        },
        tokens.textPrimary, 8);
    m_export->setObjectName(QStringLiteral("diagnosticLogs.export"));
    m_export->setToolTip(tovrin::tr(QStringLiteral("diagnosticLogs.export")));
    m_export->setAccessibleName(m_export->toolTip());
    m_export->setAccessibleDescription(QStringLiteral("Tap to open export options with period and format selection"));
    layout->addWidget(m_export);
    // Stands right after the export button in the layout, so it appears in that button's place
    // when setBusy swaps the two.
    m_spinner = new CircularProgressIndicator(22, 2, tokens.primary);
    m_spinner->setObjectName(QStringLiteral("diagnosticLogs.exportProgress"));
    m_spinner->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.export")));
    m_spinner->setVisible(false);
    layout->addWidget(m_spinner);
    // Created without an action, because the menu it opens doesn't exist yet; setOnTap adds it at
    // the end.
    m_more = new SvgIconButton(22, QStringLiteral("assets/icons/dots-vertical.svg"), {}, tokens.textPrimary, 8);
    m_more->setObjectName(QStringLiteral("diagnosticLogs.more"));
    m_more->setToolTip(tovrin::tr(QStringLiteral("diagnosticLogs.more")));
    m_more->setAccessibleName(m_more->toolTip());
    layout->addWidget(m_more);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("diagnosticLogs.moreMenu"));
    // The translation key doubles as the object name, so an item can be found whatever the
    // language. The action is captured by value, since the handler runs long after this lambda's
    // arguments are gone.
    const auto addItem = [this](MoreAction action, const QString& icon, const QString& key) {
        QAction* item = m_menu->addAction(QIcon(icon), tovrin::tr(key));
        item->setObjectName(key);
        connect(item, &QAction::triggered, this, [this, action] {
            if (m_callbacks.more) {
                m_callbacks.more(action);
            }
        });
    };
    addItem(MoreAction::analytics, QStringLiteral("assets/icons/bar-chart.svg"),
            QStringLiteral("diagnosticLogs.analytics.title"));
    addItem(MoreAction::compare, QStringLiteral("assets/icons/switch-horizontal.svg"),
            QStringLiteral("diagnosticLogs.comparison.compareSessions"));
    addItem(MoreAction::logFiles, QStringLiteral("assets/icons/folder.svg"), QStringLiteral("diagnosticLogs.logFiles"));
    // popup() returns at once and doesn't block the event loop as exec() would. The point (0,
    // height) puts the menu under the button's lower left corner.
    m_more->setOnTap([this] { m_menu->popup(m_more->mapToGlobal(QPoint(0, m_more->height()))); });
}

// Safe to call on every state change: a repeated value ends at the first test. Clear is only
// disabled, export is replaced by the spinner, and the menu stays usable while work is running.
void DiagnosticLogsActionsComponent::setBusy(bool busy) {
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    m_clear->setEnabled(!busy);
    m_export->setEnabled(!busy);
    m_export->setVisible(!busy);
    m_spinner->setVisible(busy);
}

// The two cubits are fetched without a test, so they must be registered; the other services may be
// missing and are then null. openLogFiles isn't set here, and while it is empty onMore opens the
// log files sheet itself.
DiagnosticLogsScreen::Dependencies DiagnosticLogsScreen::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    dependencies.history = diagnosticScreenOptional<LogHistory>(locator);
    dependencies.exportLogsCubit = locator.get<ExportLogsCubit>();
    dependencies.exportOptionsCubit = locator.get<ExportOptionsCubit>();
    dependencies.preferences = diagnosticScreenOptional<DiagnosticLogsPreferences>(locator);
    dependencies.desktop = diagnosticScreenOptional<DesktopServices>(locator);
    dependencies.sessionContext = diagnosticScreenOptional<LogSessionContext>(locator);
    dependencies.clock = diagnosticScreenOptional<WallClock>(locator);
    return dependencies;
}

DiagnosticLogsScreen::DiagnosticLogsScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_deps(std::move(dependencies)) {
    setObjectName(QStringLiteral("diagnosticLogs.screen"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    m_theme = LogHistoryViewTheme::from(tokens);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);
    // A plain child widget doesn't paint the Window colour of its palette by itself; without this
    // the background set above would have no effect.
    setAutoFillBackground(true);

    m_back = new SvgIconButton(
        24, QStringLiteral("assets/icons/arrow-left.svg"), [this] { Q_EMIT backRequested(); }, tokens.textPrimary, 6);
    m_back->setObjectName(QStringLiteral("diagnosticLogs.back"));
    m_back->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    m_back->setToolTip(m_back->accessibleName());
    auto* title = new QLabel(tovrin::tr(QStringLiteral("diagnosticLogs.title")));
    title->setObjectName(QStringLiteral("diagnosticLogs.title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    // An explicit minimum replaces the one derived from the text, so a long translated title can
    // shrink in a narrow window instead of forcing the bar wider.
    title->setMinimumWidth(40);
    // The callbacks are given by position, so they must follow the order of the struct's fields;
    // clear and export would swap without any complaint from the compiler.
    m_actions = new DiagnosticLogsActionsComponent(DiagnosticLogsActionsComponent::Callbacks{
        [this] { clearLogs(); }, [this] { exportLogs(); },
        [this](DiagnosticLogsActionsComponent::MoreAction action) { onMore(action); }});
    BaseAppBar::Options options;
    options.leading = m_back;
    options.title = title;
    options.action = m_actions;
    options.showDrawerButton = false;
    options.toolbarHeight = 56;
    options.leadingWidth = 56;
    options.titleSpacing = 0;
    auto* appBar = new BaseAppBar(options, this);

    m_banner = new SessionInfoBannerWidget(m_deps.sessionContext, m_deps.clock, m_deps.desktop, this);
    m_viewer = new LogHistoryViewWidget(
        LogHistoryViewWidget::Dependencies{m_deps.history, m_theme, m_deps.preferences, m_deps.desktop}, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(m_banner);
    // The only entry with a stretch factor, so the viewer takes all the height that app bar and
    // banner leave.
    layout->addWidget(m_viewer, 1);

    if (m_deps.exportLogsCubit) {
        // With this as context object Qt drops the connection when the screen goes, which matters
        // because others can keep the cubit alive for longer.
        connect(m_deps.exportLogsCubit.get(), &CubitBase::stateChanged, this, [this] { onExportState(); });
    }
}

// Closes the cubits even if others still hold them, so the ones passed in must not be shared with
// a screen that lives on. exportLogs checks isClosed() after its wait and then gives up.
DiagnosticLogsScreen::~DiagnosticLogsScreen() {
    if (m_deps.exportLogsCubit) {
        m_deps.exportLogsCubit->close();
    }
    if (m_deps.exportOptionsCubit) {
        m_deps.exportOptionsCubit->close();
    }
}

// The busy look is set first and for every state, so it ends on success and on failure alike.
// States that match none of the branches show no toast.
void DiagnosticLogsScreen::onExportState() {
    const ExportLogsState& state = m_deps.exportLogsCubit->state();
    m_actions->setBusy(state.is<ExportLogsInProgress>());
    if (state.is<ExportLogsSuccess>()) {
        AppToast::show(this, tovrin::tr(QStringLiteral("diagnosticLogs.shareSubject")),
                       tovrin::tr(QStringLiteral("diagnosticLogs.exportSuccess")), ToastType::success);
    } else if (const auto* failure = state.as<ExportLogsFailure>()) {
        AppToast::show(this, failure->message, tovrin::tr(QStringLiteral("diagnosticLogs.exportFailure")),
                       ToastType::error);
    } else if (state.is<ClearLogsSuccess>()) {
        AppToast::show(this, QString(), tovrin::tr(QStringLiteral("diagnosticLogs.clearSuccess")), ToastType::success);
    } else if (const auto* clearFailure = state.as<ClearLogsFailure>()) {
        AppToast::show(this, clearFailure->message, tovrin::tr(QStringLiteral("diagnosticLogs.clearFailure")),
                       ToastType::error);
    }
}

void DiagnosticLogsScreen::clearLogs() {
    // The cubit is asked directly, not the look of the buttons, so a call during a running clear
    // or export is dropped.
    if (!m_deps.exportLogsCubit || m_deps.exportLogsCubit->isBusy()) {
        return;
    }
    // Starts the task without waiting for it; the result arrives through onExportState. The text
    // names the task for detach.
    detach(m_deps.exportLogsCubit->clearLogs(), QStringLiteral("DiagnosticLogsScreen clear"));
}

void DiagnosticLogsScreen::exportLogs() {
    if (!m_deps.exportLogsCubit || !m_deps.exportOptionsCubit || m_deps.exportLogsCubit->isBusy()) {
        return;
    }
    detach(
        [](QPointer<DiagnosticLogsScreen> self, std::shared_ptr<ExportOptionsCubit> options,
           std::shared_ptr<ExportLogsCubit> exporter) -> QCoro::Task<void> {
            auto asking = ExportOptionsBottomSheetComponent::show(self.data(), options);
            // The screen can be destroyed while the sheet is open. The QPointer is then null, and
            // the shared pointers keep both cubits valid, so the test below can still ask them. No
            // choice means that the user left the sheet without exporting.
            const std::optional<ExportOptions> chosen = co_await std::move(asking);
            if (!chosen || !self || exporter->isClosed()) {
                co_return;
            }
            auto exporting = exporter->exportWithOptions(*chosen);
            co_await std::move(exporting);
        }(QPointer<DiagnosticLogsScreen>(this), m_deps.exportOptionsCubit, m_deps.exportLogsCubit),
        QStringLiteral("DiagnosticLogsScreen export"));
}

// Analytics and comparison are pages of the router and do nothing when the widget has none. The
// log files need no router and open over this screen.
void DiagnosticLogsScreen::onMore(DiagnosticLogsActionsComponent::MoreAction action) {
    AppRouter* router = AppNavigator::routerOf(this);
    switch (action) {
    case DiagnosticLogsActionsComponent::MoreAction::analytics:
        if (router != nullptr) {
            router->push(QLatin1String(RoutePaths::logAnalytics));
        }
        return;
    case DiagnosticLogsActionsComponent::MoreAction::compare:
        if (router != nullptr) {
            router->push(QLatin1String(RoutePaths::sessionComparison));
        }
        return;
    case DiagnosticLogsActionsComponent::MoreAction::logFiles:
        if (m_deps.openLogFiles) {
            m_deps.openLogFiles(this);
        } else {
            LogFilesSheetComponent::show(this);
        }
        return;
    }
}

} // namespace tovrin
