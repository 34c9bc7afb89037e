/*
 * Builds a screen with an app bar over a stack of two pages: a progress view and a scrolling
 * column of recovery controls. Two state holders drive it, one for export, reset and retry and one
 * for the backups, and a change in either runs the same render step, followed by a toast for the
 * state that changed. Rendering reads both holders, so a running action of either one covers the
 * column. The column is not kept across a progress page: leaving progress builds a new one and
 * discards the old.
 */
#include "features/database_recovery/presentation/widgets/downgrade_recovery_screen.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/action_buttons_component.h"
#include "features/database_recovery/presentation/widgets/diagnostics_component.h"
#include "features/database_recovery/presentation/widgets/recovery_progress_view.h"
#include "features/database_recovery/presentation/widgets/recovery_scroll_column.h"
#include "features/database_recovery/presentation/widgets/restore_backup_list_component.h"
#include "features/database_recovery/presentation/widgets/version_info_component.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tovrin {
// Neither state holder may be null, because both states are read before the constructor returns.
// The stack and the progress view must exist before the first render, which uses them at once.
DowngradeRecoveryScreen::DowngradeRecoveryScreen(std::shared_ptr<DowngradeRecoveryCubit> cubit,
                                                 std::shared_ptr<RecoveryCubit> backups,
                                                 ExpansionCubitFactory expansionFactory, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_backups(std::move(backups)),
      m_expansionFactory(std::move(expansionFactory)) {
    setObjectName(QStringLiteral("downgradeRecoveryScreen"));
    // An empty std::function throws when called, and the first render can already build a column
    // that calls the factory, so the default has to be set here.
    if (!m_expansionFactory) {
        m_expansionFactory = [] { return std::make_shared<DiagnosticsExpansionCubit>(); };
    }
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // The Window colour set below is painted only because the widget fills its own background.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    BaseAppBar::Options barOptions;
    barOptions.title = styledLabel(tovrin::tr(QStringLiteral("downgradeRecovery.title")), Font().w700().s18().toFont(),
                                   tokens.textPrimary, QStringLiteral("downgradeRecoveryBarTitle"), nullptr);
    barOptions.showDrawerButton = false;
    auto* bar = new BaseAppBar(barOptions, this);

    m_stack = new QStackedWidget(this);
    m_progressView = new RecoveryProgressView(QStringLiteral("downgradeProgressView"),
                                              QStringLiteral("downgradeProgressText"), m_stack);
    // The first page added to a QStackedWidget becomes the current one. With no action running,
    // the first render therefore finds the stack away from the content and builds the column.
    m_stack->addWidget(m_progressView);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    // The stretch factor gives the stack all the height that the bar leaves.
    layout->addWidget(m_stack, 1);

    // The page is switched before the toast is shown, so the outcome of an action appears over the
    // controls and not over its progress text. Passing this as context ends the connection with
    // the screen.
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] {
        render();
        showToastFor(m_cubit->state());
    });
    connect(m_backups.get(), &CubitBase::stateChanged, this, [this] {
        render();
        showToastFor(m_backups->state());
    });
    // The signal reports later changes only, so the state present at construction has to be drawn
    // by hand.
    render();
    // The backups may already have failed to load before the screen was there to hear it.
    if (m_backups->state().is<RecoveryErrorState>()) {
        // The queued call runs once control is back in the event loop, and Qt drops it if the
        // screen is destroyed first. The state is captured as a copy because the holder may have
        // moved on by then.
        QMetaObject::invokeMethod(
            this,
            [this, found = m_backups->state()] {
                // A state that differs from the captured one arrived through stateChanged, whose
                // handler has already shown its toast.
                if (m_backups->state() == found) {
                    showToastFor(found);
                }
            },
            Qt::QueuedConnection);
    }
}

// Disconnecting comes before closing, so a state change sent out by close() can't start a render
// or a toast on a screen that is going away. The child widgets still exist here, as the QWidget
// base deletes them after this body.
DowngradeRecoveryScreen::~DowngradeRecoveryScreen() {
    disconnect(m_cubit.get(), nullptr, this, nullptr);
    disconnect(m_backups.get(), nullptr, this, nullptr);
    m_cubit->close();
    m_backups->close();
}

// Adds a fresh column to the stack and then retires the previous one. It does not switch pages;
// render() does that afterwards.
void DowngradeRecoveryScreen::buildContent() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* content = new RecoveryScrollColumn(m_stack);
    content->setObjectName(QStringLiteral("downgradeContent"));
    QWidget* column = content->column();
    QVBoxLayout* columnLayout = content->columnLayout();
    auto* icon = new ScaledIcon(48, QStringLiteral("assets/icons/alert-triangle.svg"), tokens.primary, column);
    icon->setObjectName(QStringLiteral("downgradeWarningIcon"));
    columnLayout->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* title = styledLabel(tovrin::tr(QStringLiteral("downgradeRecovery.title")), Font().w700().s20().toFont(),
                                tokens.textPrimary, QStringLiteral("downgradeHeading"), column);
    title->setAlignment(Qt::AlignCenter);
    columnLayout->addWidget(title);
    columnLayout->addWidget(new VersionInfoComponent(m_cubit, column));
    columnLayout->addSpacing(4);
    columnLayout->addWidget(new ActionButtonsComponent(m_cubit, column));
    columnLayout->addWidget(new RestoreBackupListComponent(m_backups, column));
    // The factory is called for each column because a panel closes its expansion holder when it is
    // destroyed, so a holder can't be passed on to the next panel.
    columnLayout->addWidget(new DiagnosticsComponent(m_cubit, m_expansionFactory(), column));
    columnLayout->addStretch(1);
    m_stack->addWidget(content);

    if (m_content != nullptr) {
        // Deleted later: a control of the old column may still be on the stack.
        m_stack->removeWidget(m_content);
        // Removing a page from the stack neither hides nor deletes it, and it stays a child of the
        // stack, so both steps are needed.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
}

// Picks the page from both states. The export, reset and retry states are tested first, so their
// text wins over a restore that is running at the same time.
void DowngradeRecoveryScreen::render() {
    const DowngradeRecoveryState& state = m_cubit->state();
    QString progress;
    bool inProgress = true;
    if (state.is<DowngradeRecoveryExporting>()) {
        // The export reports no progress of its own: the figure stays at 0.
        progress = tovrin::tr(QStringLiteral("databaseRecovery.exportingDataProgress"),
                              {{QStringLiteral("progress"), QStringLiteral("0")}});
    } else if (state.is<DowngradeRecoveryResetting>()) {
        progress = tovrin::tr(QStringLiteral("databaseRecovery.resettingDatabase"));
    } else if (state.is<DowngradeRecoveryRetrying>()) {
        progress = tovrin::tr(QStringLiteral("databaseRecovery.attemptingMigration"));
    } else if (const auto* restoring = m_backups->state().as<RecoveryInProgressState>()) {
        progress = restoring->message;
    } else {
        inProgress = false;
    }
    if (inProgress) {
        m_progressView->setText(progress);
        m_stack->setCurrentWidget(m_progressView);
        return;
    }
    // Only a return from the progress page, or the first render, builds a column. After an export
    // the current page is the progress view, so a new column is made; a backups change while the
    // column is showing keeps it, along with its scroll position and open panel.
    if (m_content == nullptr || m_stack->currentWidget() != m_content) {
        buildContent();
    }
    m_stack->setCurrentWidget(m_content);
}

// Reports outcomes only. A state without a branch here, such as the three progress states, shows
// no toast.
void DowngradeRecoveryScreen::showToastFor(const DowngradeRecoveryState& state) {
    const QString title = tovrin::tr(QStringLiteral("downgradeRecovery.title"));
    if (const auto* error = state.as<DowngradeRecoveryError>()) {
        AppToast::show(this, error->message, title, ToastType::error);
    } else if (const auto* exported = state.as<DowngradeRecoveryExportSuccess>()) {
        AppToast::show(
            this,
            tovrin::tr(QStringLiteral("downgradeRecovery.exportedTo"), {{QStringLiteral("path"), exported->path}}),
            title, ToastType::success);
    } else if (const auto* success = state.as<DowngradeRecoverySuccess>()) {
        AppToast::show(this, success->message, title, ToastType::success);
    }
}

// Uses the same title as the other overload, so backup results appear under this screen's own
// heading.
void DowngradeRecoveryScreen::showToastFor(const RecoveryState& state) {
    const QString title = tovrin::tr(QStringLiteral("downgradeRecovery.title"));
    if (const auto* success = state.as<RecoverySuccessState>()) {
        AppToast::show(this, success->message, title, ToastType::success);
    } else if (const auto* error = state.as<RecoveryErrorState>()) {
        AppToast::show(this, error->message, title, ToastType::error);
    }
}

} // namespace tovrin
