/*
 * Builds a screen whose stack holds three permanent pages: a loading indicator, a progress view
 * and a column of recovery controls. One state holder is shared by the screen and the controls in
 * the column. Its stateChanged signal drives everything: the screen picks the page for the new
 * state, then shows a toast if that state is a success or an error. The column is built once and
 * kept, so its widgets survive an action that covers them with the progress page.
 */
#include "features/database_recovery/presentation/widgets/migration_failure_screen.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/recovery_progress_view.h"
#include "features/database_recovery/presentation/widgets/recovery_scroll_column.h"
#include "features/database_recovery/presentation/widgets/reset_database_button_component.h"
#include "features/database_recovery/presentation/widgets/restore_backup_list_component.h"
#include "features/database_recovery/presentation/widgets/retry_button_component.h"
#include "features/database_recovery/presentation/widgets/send_diagnostics_button_component.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tovrin {
// The state holder must not be null, since its state is read before the constructor returns. All
// three pages have to be in the stack before the first render, which may select whichever one fits
// the state.
MigrationFailureScreen::MigrationFailureScreen(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("migrationFailureScreen"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // Without this the widget would not paint the Window colour set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    BaseAppBar::Options barOptions;
    barOptions.title = styledLabel(tovrin::tr(QStringLiteral("databaseRecovery.title")), Font().w700().s18().toFont(),
                                   tokens.textPrimary, QStringLiteral("migrationFailureTitle"), nullptr);
    barOptions.showDrawerButton = false;
    auto* bar = new BaseAppBar(barOptions, this);

    m_stack = new QStackedWidget(this);
    m_loading = new Loading(m_stack);
    m_loading->setObjectName(QStringLiteral("recoveryLoading"));
    m_stack->addWidget(m_loading);

    m_progressView = new RecoveryProgressView(QStringLiteral("recoveryProgressView"),
                                              QStringLiteral("recoveryProgressText"), m_stack);
    m_stack->addWidget(m_progressView);

    m_content = new RecoveryScrollColumn(m_stack);
    m_content->setObjectName(QStringLiteral("recoveryContent"));
    QWidget* column = m_content->column();
    QVBoxLayout* columnLayout = m_content->columnLayout();
    QLabel* message =
        styledLabel(tovrin::tr(QStringLiteral("databaseRecovery.message")), Font().w500().s16().h15().toFont(),
                    tokens.textPrimary, QStringLiteral("recoveryMessage"), column);
    message->setAlignment(Qt::AlignCenter);
    columnLayout->addWidget(message);
    columnLayout->addSpacing(8);
    // The controls get the same holder as the screen, so an action started in one of them comes
    // back here as a state change.
    columnLayout->addWidget(new RetryButtonComponent(m_cubit, column));
    columnLayout->addWidget(new RestoreBackupListComponent(m_cubit, column));
    columnLayout->addWidget(new SendDiagnosticsButtonComponent(m_cubit, column));
    auto* divider = new QWidget(column);
    divider->setObjectName(QStringLiteral("recoveryDivider"));
    divider->setFixedHeight(1);
    // A plain QWidget draws nothing by itself; the filled background, one pixel high, is what
    // makes the line visible.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, tokens.borderLight);
    divider->setPalette(dividerPalette);
    columnLayout->addWidget(divider);
    columnLayout->addWidget(new ResetDatabaseButtonComponent(m_cubit, column));
    // The stretch takes up spare height at the bottom, which keeps the controls together at the
    // top of the column.
    columnLayout->addStretch(1);
    m_stack->addWidget(m_content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_stack, 1);

    // Render first, toast second: when a restore fails, the progress page has already given way to
    // the controls by the time the error appears.
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] {
        render();
        showToastFor(m_cubit->state());
    });
    // No signal is sent for the state the holder already has, so it is drawn directly.
    render();
    // The backups may already have failed to load before the screen was there to hear it; that
    // outcome is reported once the screen is in place, unless a newer state has been reported since.
    if (m_cubit->state().is<RecoveryErrorState>() || m_cubit->state().is<RecoverySuccessState>()) {
        // Queued so that it runs from the event loop after construction, and dropped by Qt if the
        // screen is destroyed before then. The lambda holds its own copy of the state to compare
        // with later.
        QMetaObject::invokeMethod(
            this,
            [this, found = m_cubit->state()] {
                if (m_cubit->state() == found) {
                    showToastFor(found);
                }
            },
            Qt::QueuedConnection);
    }
}

// The connection is cut before close(), so a state change made while closing can't reach render()
// or showToastFor(). The child widgets are still alive at this point and are deleted by the
// QWidget base afterwards.
MigrationFailureScreen::~MigrationFailureScreen() {
    disconnect(m_cubit.get(), nullptr, this, nullptr);
    m_cubit->close();
}

// Maps the state to a page. Loading and in-progress have pages of their own, and every other
// state, success and error included, falls through to the controls so the user can go on from
// there.
void MigrationFailureScreen::render() {
    const RecoveryState& state = m_cubit->state();
    if (state.is<RecoveryLoadingState>()) {
        m_stack->setCurrentWidget(m_loading);
    } else if (const auto* progress = state.as<RecoveryInProgressState>()) {
        // The text is set before the page is raised, so the message of an earlier action isn't
        // shown.
        m_progressView->setText(progress->message);
        m_stack->setCurrentWidget(m_progressView);
    } else {
        m_stack->setCurrentWidget(m_content);
    }
}

// Loading and in-progress states match neither branch and stay silent, as their pages already show
// them.
void MigrationFailureScreen::showToastFor(const RecoveryState& state) {
    const QString title = tovrin::tr(QStringLiteral("databaseRecovery.title"));
    if (const auto* success = state.as<RecoverySuccessState>()) {
        AppToast::show(this, success->message, title, ToastType::success);
    } else if (const auto* error = state.as<RecoveryErrorState>()) {
        AppToast::show(this, error->message, title, ToastType::error);
    }
}

} // namespace tovrin
