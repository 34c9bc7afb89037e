/*
 * Lists the stored log files in a bottom sheet and lets the user act on them through a cubit.
 * Sharing and deleting run one way: a button starts a detached coroutine on the cubit, and the
 * outcome comes back through stateChanged to onState, which raises a toast, redraws the list
 * through showBody, or both. show() builds the sheet before it starts loading, so the connection
 * made in the constructor already exists when the first states arrive. Deleting everything asks
 * first through a replaceable question, while deleting one file does not. The destructor closes
 * the cubit, so a cubit should serve one sheet only.
 */
#include "features/diagnostic_logs/presentation/widgets/log_files_sheet_component.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/state/log_files_cubit.h"
#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_sheet_scaffold.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Resolves to true only for a dialog result of Accepted, which the delete button sets when tapped;
// any other result, or a dialog that could not be opened, means no.
QCoro::Task<bool> logFilesAskDeleteAll(QWidget* context) {
    auto* content =
        new ConfirmationDialogContent(QStringLiteral("diagnosticLogs.deleteAllConfirm"),
                                      tovrin::tr(QStringLiteral("diagnosticLogs.deleteAllConfirm")), QString());
    auto* confirm = new DeleteButton({});
    confirm->setObjectName(QStringLiteral("diagnosticLogs.deleteAllConfirmButton"));
    confirm->setLabel(tovrin::tr(QStringLiteral("diagnosticLogs.deleteAll")));
    confirm->setOnTap([confirm] { RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted); });
    QDialog* dialog = DialogOpener::openDialog(context, confirm, new CancelButton(), content);
    if (dialog == nullptr) {
        co_return false;
    }
    auto waiting = DialogOpener::result(dialog);
    const int result = co_await std::move(waiting);
    co_return result == QDialog::Accepted;
}

} // namespace

QString LogFilesSheetComponent::formatSize(qint64 bytes) {
    return formatLogFileSize(bytes);
}

LogFilesSheetComponent::LogFilesSheetComponent(std::shared_ptr<LogFilesCubit> cubit, ConfirmDeleteAll confirm,
                                               QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_confirm(std::move(confirm)) {
    setObjectName(QStringLiteral("diagnosticLogs.logFilesSheet"));
    // The default argument is an empty std::function, and calling one throws, so deleteAll()
    // relies on this fallback.
    if (!m_confirm) {
        m_confirm = logFilesAskDeleteAll;
    }
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(8);

    layout->addLayout(diagnosticsSheetHeader(this, tovrin::tr(QStringLiteral("diagnosticLogs.logFiles")),
                                             QStringLiteral("diagnosticLogs.logFilesClose")));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(220);
    m_body = new QWidget();
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(4);
    scroll->setWidget(m_body);
    layout->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout();
    auto* shareAllButton = new QPushButton(QIcon(QStringLiteral("assets/icons/share.svg")),
                                           tovrin::tr(QStringLiteral("diagnosticLogs.shareAll")));
    shareAllButton->setObjectName(QStringLiteral("diagnosticLogs.shareAll"));
    shareAllButton->setFlat(true);
    auto* deleteAllButton = new QPushButton(QIcon(QStringLiteral("assets/icons/delete.svg")),
                                            tovrin::tr(QStringLiteral("diagnosticLogs.deleteAll")));
    deleteAllButton->setObjectName(QStringLiteral("diagnosticLogs.deleteAll"));
    deleteAllButton->setFlat(true);
    QPalette danger = deleteAllButton->palette();
    danger.setColor(QPalette::ButtonText, tokens.error);
    deleteAllButton->setPalette(danger);
    footer->addWidget(shareAllButton, 1);
    footer->addWidget(deleteAllButton, 1);
    layout->addLayout(footer);
    m_shareAll = shareAllButton;
    m_deleteAll = deleteAllButton;
    // No file is listed yet. showBody() turns both on once a loaded state contains at least one
    // file.
    m_shareAll->setEnabled(false);
    m_deleteAll->setEnabled(false);
    std::shared_ptr<LogFilesCubit> holder = m_cubit;
    connect(shareAllButton, &QPushButton::clicked, this,
            [holder] { detach(holder->shareAllFiles(), QStringLiteral("LogFilesSheet share all")); });
    connect(deleteAllButton, &QPushButton::clicked, this, [this] { deleteAll(); });

    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { onState(); });
    // The cubit may already hold a state from before the connection, which no signal would report
    // again.
    showBody();
}

LogFilesSheetComponent::~LogFilesSheetComponent() {
    // A result of an operation still running is dropped.
    m_cubit->close();
}

LogFilesSheetComponent* LogFilesSheetComponent::show(QWidget* context) {
    auto cubit = sl().get<LogFilesCubit>();
    auto* sheet = new LogFilesSheetComponent(cubit);
    BottomSheetService::openCustomBottomSheet(context, sheet);
    detach(cubit->loadFiles(), QStringLiteral("LogFilesSheet load"));
    return sheet;
}

// Asks, then deletes, without blocking the caller. The outcome is not returned: it arrives in
// onState() like that of the row buttons.
void LogFilesSheetComponent::deleteAll() {
    const QPointer<LogFilesSheetComponent> self(this);
    std::shared_ptr<LogFilesCubit> holder = m_cubit;
    ConfirmDeleteAll confirm = m_confirm;
    // The values are passed as parameters and not captured, because a coroutine copies its
    // parameters into its frame, while captures stay in the lambda object. That object is
    // destroyed at the end of this statement, so captures would dangle after the first suspension.
    detach(
        [](QPointer<LogFilesSheetComponent> sheet, std::shared_ptr<LogFilesCubit> cubit,
           ConfirmDeleteAll ask) -> QCoro::Task<void> {
            auto asking = ask(sheet.data());
            const bool yes = co_await std::move(asking);
            // A sheet destroyed while the question was open cancels the deletion, even if the
            // answer was yes.
            if (!yes || !sheet) {
                co_return;
            }
            auto deleting = cubit->deleteAllFiles();
            co_await std::move(deleting);
        }(self, holder, confirm),
        QStringLiteral("LogFilesSheet delete all"));
}

// Works in two independent steps: the first picks a toast for finished operations and failures,
// the second redraws for states that describe the list. LogFilesError takes part in both.
void LogFilesSheetComponent::onState() {
    const LogFilesState& state = m_cubit->state();
    const auto toast = [this](const QString& titleKey, const QString& message, ToastType type) {
        AppToast::show(this, message, tovrin::tr(titleKey), type);
    };
    if (const auto* deleted = state.as<LogFileDeleted>()) {
        toast(QStringLiteral("diagnosticLogs.deleteSuccess"), deleted->fileName, ToastType::success);
    } else if (const auto* allDeleted = state.as<AllLogFilesDeleted>()) {
        toast(QStringLiteral("diagnosticLogs.deleteAllSuccess"), QString::number(allDeleted->count),
              ToastType::success);
    } else if (const auto* shared = state.as<LogFileShared>()) {
        toast(QStringLiteral("diagnosticLogs.shareSuccess"), shared->fileName, ToastType::success);
    } else if (const auto* allShared = state.as<AllLogFilesShared>()) {
        toast(QStringLiteral("diagnosticLogs.shareSuccess"), QString::number(allShared->count), ToastType::success);
    } else if (const auto* deleteError = state.as<LogFileDeleteError>()) {
        toast(QStringLiteral("diagnosticLogs.deleteFailure"), deleteError->message, ToastType::error);
    } else if (const auto* listError = state.as<LogFilesError>()) {
        toast(QStringLiteral("diagnosticLogs.deleteFailure"), listError->message, ToastType::error);
    } else if (const auto* shareError = state.as<LogFileShareError>()) {
        toast(QStringLiteral("diagnosticLogs.shareFailure"), shareError->message, ToastType::error);
    }
    // Outcome states such as LogFileDeleted must not redraw: showBody() empties the list first and
    // has no branch for them, so the rows would vanish until the next loaded state.
    if (state.is<LogFilesLoading>() || state.is<LogFilesLoaded>() || state.is<LogFilesError>()) {
        showBody();
    }
}

void LogFilesSheetComponent::showBody() {
    // Empties the layout from the front; takeAt() returns null when nothing is left. Deleting a
    // layout item does not delete its widget, so the two are disposed of separately.
    while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // A redraw can start inside the click handler of a button in one of these rows, so the
            // row is destroyed only once control is back in the event loop. It is hidden at once
            // so that it does not show over the new content.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    m_shown.clear();
    const AppColorTokens& tokens = widgetColorTokens(this);
    const LogFilesState& state = m_cubit->state();
    const auto centred = [&](const QString& text, const QColor& color, const QString& name) {
        auto* label = new QLabel(text);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        m_bodyLayout->addWidget(label, 1);
    };
    bool any = false;
    if (state.is<LogFilesLoading>()) {
        centred(QStringLiteral("…"), tokens.textSecondary, QStringLiteral("diagnosticLogs.logFilesLoading"));
    } else if (const auto* loaded = state.as<LogFilesLoaded>()) {
        if (loaded->files.isEmpty()) {
            centred(tovrin::tr(QStringLiteral("diagnosticLogs.noFiles")), tokens.textSecondary,
                    QStringLiteral("diagnosticLogs.noFiles"));
        }
        for (const LogFileMetadata& file : loaded->files) {
            m_bodyLayout->addWidget(makeRow(file));
            m_shown.append(file.name);
        }
        any = !loaded->files.isEmpty();
        m_bodyLayout->addStretch();
    } else if (const auto* error = state.as<LogFilesError>()) {
        centred(error->message, tokens.error, QStringLiteral("diagnosticLogs.logFilesError"));
    }
    // A list error leaves both buttons as they were: off if loading came just before, or still on
    // after a list with files.
    if (state.is<LogFilesLoading>() || state.is<LogFilesLoaded>()) {
        m_shareAll->setEnabled(any);
        m_deleteAll->setEnabled(any);
    }
}

QWidget* LogFilesSheetComponent::makeRow(const LogFileMetadata& file) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* row = new QWidget();
    // The file name is part of the object name: for "a.log" the row is "diagnosticLogs.file.a.log"
    // and its share button "diagnosticLogs.file.a.log.share", the form rowButton() looks up.
    row->setObjectName(QStringLiteral("diagnosticLogs.file.") + file.name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 6, 4, 6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new QLabel(file.name);
    // An explicit minimum lets the name be squeezed below its full text width, so a long one does
    // not force the row wider than the sheet.
    name->setMinimumWidth(40);
    texts->addWidget(name);
    // Day, month, hour and minute are padded to two digits, so hour 7 and minute 4 read "07:04";
    // the year is left as it is.
    const QString modified = QStringLiteral("%1.%2.%3 %4:%5")
                                 .arg(file.modified.day(), 2, 10, QLatin1Char('0'))
                                 .arg(file.modified.month(), 2, 10, QLatin1Char('0'))
                                 .arg(file.modified.year())
                                 .arg(file.modified.hour(), 2, 10, QLatin1Char('0'))
                                 .arg(file.modified.minute(), 2, 10, QLatin1Char('0'));
    auto* details = new QLabel(modified + QStringLiteral("  \u00B7  ") + formatSize(file.size));
    QFont small = details->font();
    small.setPixelSize(12);
    details->setFont(small);
    QPalette muted = details->palette();
    muted.setColor(QPalette::WindowText, tokens.textSecondary);
    details->setPalette(muted);
    texts->addWidget(details);
    layout->addLayout(texts, 1);

    // The tap handlers run long after this call, when the file reference may no longer be valid
    // because the state was replaced, so they take copies of what they need.
    std::shared_ptr<LogFilesCubit> holder = m_cubit;
    const QString path = file.path;
    const QString fileName = file.name;
    const auto addButton = [&](const QString& action, const QString& icon, const QString& labelKey, const QColor& tint,
                               std::function<void()> onTap) {
        auto* button = new SvgIconButton(20, icon, std::move(onTap), tint, 6);
        button->setObjectName(QStringLiteral("diagnosticLogs.file.") + fileName + u'.' + action);
        // The same icons repeat in each row, so the accessible name includes the file to tell them
        // apart; the tooltip leaves it out.
        button->setAccessibleName(tovrin::tr(labelKey) + QStringLiteral(", ") + fileName);
        button->setToolTip(tovrin::tr(labelKey));
        layout->addWidget(button);
    };
    const QPointer<LogFilesSheetComponent> self(this);
    // The router is looked up from the sheet at tap time. Nothing happens if the sheet is gone or
    // no router is found.
    addButton(QStringLiteral("analyze"), QStringLiteral("assets/icons/bar-chart.svg"),
              QStringLiteral("diagnosticLogs.analytics.analyze"), tokens.textPrimary, [self, path] {
                  if (self) {
                      if (AppRouter* router = AppNavigator::routerOf(self)) {
                          router->push(QLatin1String(RoutePaths::logAnalytics), path);
                      }
                  }
              });
    addButton(QStringLiteral("share"), QStringLiteral("assets/icons/share.svg"),
              QStringLiteral("diagnosticLogs.shareFile"), tokens.textPrimary, [holder, path, fileName] {
                  detach(holder->shareFile(path, fileName), QStringLiteral("LogFilesSheet share"));
              });
    addButton(QStringLiteral("delete"), QStringLiteral("assets/icons/delete.svg"),
              QStringLiteral("diagnosticLogs.deleteFile"), tokens.error, [holder, path, fileName] {
                  detach(holder->deleteFile(path, fileName), QStringLiteral("LogFilesSheet delete"));
              });
    return row;
}

QAbstractButton* LogFilesSheetComponent::rowButton(const QString& fileName, const QString& action) const {
    return findChild<QAbstractButton*>(QStringLiteral("diagnosticLogs.file.") + fileName + u'.' + action);
}

// Gives the names from the last redraw in display order, so the list is empty while loading and
// after a list error.
QStringList LogFilesSheetComponent::shownFileNames() const {
    return m_shown;
}

} // namespace tovrin
