/*
 * Shows the storage folder and lets the user change it, as a view over StorageFolderCubit. A state
 * change runs render(), which selects one of three stacked pages (busy, loaded, progress), and
 * then showToastFor(), which reports errors and completed changes. Button presses start cubit
 * coroutines, which call back into confirmChange() for the user's answer before anything is moved.
 * Pickers and dialogs can outlast the screen, so the confirm callbacks hold it through a QPointer,
 * and the destructor cuts the connection before closing the cubit.
 */
#include "core/presentation/storage_folder/storage_folder_screen.h"

#include "core/presentation/state/storage_folder/storage_folder_cubit.h"
#include "core/presentation/state/storage_folder/storage_size_text.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/util/detach.h"
#include "core/util/translations.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace tovrin {
namespace {

// Text is made selectable by mouse so that paths and messages can be copied.
QLabel* storageLabel(const QString& text, const QFont& font, const QColor& color, const QString& name,
                     QWidget* parent) {
    QLabel* label = styledLabel(text, font, color, name, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString count(qint64 value) {
    return QString::number(value);
}

} // namespace

StorageFolderScreen::StorageFolderScreen(std::shared_ptr<StorageFolderCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("storageFolderScreen"));
    const AppColorTokens& tokens = AppColorTokens::of(this);
    // A plain QWidget paints no background of its own, so the fill is switched on and the
    // palette's Window colour set to the theme's. The loaded view below reuses the same palette.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    auto* back = new SvgIconButton(
        24, QStringLiteral("assets/icons/arrow-left.svg"), [this] { Q_EMIT backRequested(); }, tokens.textPrimary);
    back->setObjectName(QStringLiteral("storageFolderBackButton"));
    back->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    back->setToolTip(tovrin::tr(QStringLiteral("back")));
    auto* title = storageLabel(tovrin::tr(QStringLiteral("storageFolder.title")),
                               Font().w700().s18().withColor(tokens.textPrimary).toFont(), tokens.textPrimary,
                               QStringLiteral("storageFolderTitle"), nullptr);
    BaseAppBar::Options barOptions;
    barOptions.leading = back;
    barOptions.title = title;
    barOptions.showDrawerButton = false;
    barOptions.leadingWidth = 48;
    auto* bar = new BaseAppBar(barOptions, this);

    // Page order matters: the busy page is 0, the scroll area 1 and the progress page 2. render()
    // selects the loaded page by the number 1, as the scroll area is kept in a local variable.
    m_stack = new QStackedWidget(this);
    m_busy = new Loading(m_stack);
    m_stack->addWidget(m_busy);

    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("storageFolderLoadedView"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_loadedView = new QWidget(scroll);
    m_loadedView->setAutoFillBackground(true);
    m_loadedView->setPalette(palette);
    m_loadedLayout = new QVBoxLayout(m_loadedView);
    m_loadedLayout->setContentsMargins(24, 24, 24, 24);
    m_loadedLayout->setSpacing(8);
    scroll->setWidget(m_loadedView);
    m_stack->addWidget(scroll);

    m_progressView = new QWidget(m_stack);
    m_progressView->setObjectName(QStringLiteral("storageFolderProgressView"));
    auto* progressLayout = new QVBoxLayout(m_progressView);
    progressLayout->setContentsMargins(32, 32, 32, 32);
    progressLayout->setSpacing(12);
    progressLayout->addStretch();
    m_progressLabel = storageLabel(QString(), Font().w600().s16().withColor(tokens.textPrimary).toFont(),
                                   tokens.textPrimary, QStringLiteral("storageFolderProgressText"), m_progressView);
    m_progressLabel->setAlignment(Qt::AlignCenter);
    m_progressBar = new QProgressBar(m_progressView);
    m_progressBar->setObjectName(QStringLiteral("storageFolderProgressBar"));
    m_progressBar->setTextVisible(false);
    // The 3px corner radius in the style sheet is half this height, which rounds the ends fully;
    // change both together.
    m_progressBar->setFixedHeight(6);
    m_progressBar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                                "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                     .arg(tokens.borderLight.name(), tokens.primary.name()));
    m_progressPath = storageLabel(QString(), Font().w400().s13().withColor(tokens.textSecondary).toFont(),
                                  tokens.textSecondary, QStringLiteral("storageFolderProgressPath"), m_progressView);
    m_progressPath->setAlignment(Qt::AlignCenter);
    m_progressCancel = new QPushButton(tovrin::tr(QStringLiteral("storageFolder.cancelMove")), m_progressView);
    m_progressCancel->setObjectName(QStringLiteral("storageFolderProgressCancel"));
    m_progressCancel->setAccessibleName(m_progressCancel->text());
    // One press is enough: the button is disabled at once, while progress states may keep arriving
    // until the copy notices the flag. render() enables it again when the progress page next
    // opens.
    connect(m_progressCancel, &QPushButton::clicked, this, [this] {
        m_progressCancel->setEnabled(false);
        m_cubit->cancelMigration();
    });
    progressLayout->addWidget(m_progressLabel);
    progressLayout->addWidget(m_progressBar);
    progressLayout->addWidget(m_progressPath);
    progressLayout->addWidget(m_progressCancel, 0, Qt::AlignHCenter);
    progressLayout->addStretch();
    m_stack->addWidget(m_progressView);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_stack, 1);

    // Connected before load() is started, so that its Loading state and what follows reach the
    // screen. The page is drawn before the toast goes up.
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] {
        render();
        showToastFor(m_cubit->state());
    });
    // Draws the state the cubit already has, since the connection reports later changes only. For
    // a new cubit that is Initial, which shows the busy page.
    render();
    detach(m_cubit->load(), QStringLiteral("StorageFolderScreen load"));
}

// The cubit is shared and a migration may still be running, so it can emit after this point.
// Disconnecting first keeps the lambda, which captures `this`, from running on a half-destroyed
// screen, even if close() itself leads to a signal.
StorageFolderScreen::~StorageFolderScreen() {
    disconnect(m_cubit.get(), nullptr, this, nullptr);
    m_cubit->close();
}

// Chooses the page from the state alone. Initial, Loading, Applied and Error share the busy page.
// After a folder change the cubit follows Applied or Error with Loaded or a reload, so the busy
// page is a passing moment there and the toast carries the news.
void StorageFolderScreen::render() {
    const StorageFolderState& state = m_cubit->state();
    if (const auto* loaded = state.as<StorageFolderLoaded>()) {
        // Unchanged content is left alone: the view stays as it was after a refused choice.
        if (m_renderedLoaded != *loaded) {
            rebuildLoadedView(*loaded);
            m_renderedLoaded = *loaded;
        }
        m_stack->setCurrentIndex(1);
    } else if (const auto* migrating = state.as<StorageFolderMigrating>()) {
        m_progressLabel->setText(tovrin::tr(QStringLiteral("storageFolder.migratingProgressBytes"),
                                            {{QStringLiteral("copied"), count(migrating->copied)},
                                             {QStringLiteral("total"), count(migrating->total)},
                                             {QStringLiteral("copiedSize"), storageSizeText(migrating->bytesCopied)},
                                             {QStringLiteral("totalSize"), storageSizeText(migrating->totalBytes)}}));
        // Indeterminate until the files are counted; then by bytes, as large files take longest.
        constexpr int kSteps = 1000;
        // A range of 0 to 0 is how QProgressBar is told to show a busy indicator.
        if (migrating->total == 0) {
            m_progressBar->setRange(0, 0);
        } else {
            m_progressBar->setRange(0, kSteps);
            // Multiplied before dividing, as integer division would otherwise give 0: 1572864 of
            // 6291456 bytes is 250 steps of 1000. When all files are empty the byte total is 0, so
            // files are counted instead, 3 of 4 giving 750. The qint64 cast keeps copied * 1000
            // from overflowing int.
            const qint64 done = migrating->totalBytes > 0 ? migrating->bytesCopied * kSteps / migrating->totalBytes
                                                          : qint64(migrating->copied) * kSteps / migrating->total;
            m_progressBar->setValue(static_cast<int>(done));
        }
        m_progressPath->setText(migrating->toPath);
        // Enabled on entering the page only. Doing it for each progress state would revive a
        // button already pressed, so this check must come before the page is switched below.
        if (m_stack->currentWidget() != m_progressView) {
            m_progressCancel->setEnabled(true);
        }
        // Once every file is copied the change is being committed and can no longer be stopped.
        m_progressCancel->setVisible(migrating->total == 0 || migrating->copied < migrating->total);
        m_stack->setCurrentWidget(m_progressView);
    } else {
        m_stack->setCurrentWidget(m_busy);
    }
}

void StorageFolderScreen::rebuildLoadedView(const StorageFolderLoaded& loaded) {
    // Deleted later: the button whose press led here may still be on the stack.
    while (QLayoutItem* item = m_loadedLayout->takeAt(0)) {
        // Spacings and the stretch are items without a widget. A layout item doesn't own its
        // widget, so deleting the item isn't enough; hiding keeps the old row out of sight until
        // the event loop deletes it.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const AppColorTokens& tokens = AppColorTokens::of(this);
    const QFont section = Font().w700().s13().withColor(tokens.textSecondary).toFont();
    const QFont path = Font().w500().s14().withColor(tokens.textPrimary).toFont();
    const QFont dimmed = Font().w400().s13().withColor(tokens.textSecondary).toFont();

    m_loadedLayout->addWidget(storageLabel(tovrin::tr(QStringLiteral("storageFolder.currentLocation")), section,
                                           tokens.textSecondary, QStringLiteral("storageFolderCurrentLabel"),
                                           m_loadedView));
    m_loadedLayout->addWidget(storageLabel(loaded.currentPath, path, tokens.textPrimary,
                                           QStringLiteral("storageFolderCurrentPath"), m_loadedView));
    const QString badge = tovrin::tr(loaded.isCustom ? QStringLiteral("storageFolder.customBadge")
                                                     : QStringLiteral("storageFolder.defaultBadge"));
    const QString summary = tovrin::tr(QStringLiteral("storageFolder.filesSummary"),
                                       {{QStringLiteral("count"), count(loaded.fileCount)},
                                        {QStringLiteral("size"), storageSizeText(loaded.totalBytes)}});
    m_loadedLayout->addWidget(storageLabel(badge + QStringLiteral(" · ") + summary, dimmed, tokens.textSecondary,
                                           QStringLiteral("storageFolderSummary"), m_loadedView));
    // isCustom means the two paths differ; otherwise this row would repeat the current location.
    if (loaded.isCustom) {
        m_loadedLayout->addSpacing(16);
        m_loadedLayout->addWidget(storageLabel(tovrin::tr(QStringLiteral("storageFolder.defaultLocation")), section,
                                               tokens.textSecondary, QStringLiteral("storageFolderDefaultLabel"),
                                               m_loadedView));
        m_loadedLayout->addWidget(storageLabel(loaded.defaultPath, dimmed, tokens.textSecondary,
                                               QStringLiteral("storageFolderDefaultPath"), m_loadedView));
    }
    m_loadedLayout->addSpacing(24);
    auto* choose = new InkButton(
        tovrin::tr(QStringLiteral("storageFolder.chooseButton")), [this] { chooseFolder(); }, m_loadedView);
    choose->setObjectName(QStringLiteral("storageFolderChooseButton"));
    m_loadedLayout->addWidget(choose);
    // Offered under the same condition the cubit's resetToDefault() checks, so the button isn't
    // shown where a press would do nothing.
    if (loaded.isCustom) {
        auto* reset = new InkButton(
            tovrin::tr(QStringLiteral("storageFolder.resetButton")), [this] { resetToDefault(); }, m_loadedView);
        reset->setObjectName(QStringLiteral("storageFolderResetButton"));
        reset->setFillColor(tokens.background);
        reset->setContentColor(tokens.primary);
        m_loadedLayout->addWidget(reset);
    }
    // Takes up the spare height, keeping the rows at the top.
    m_loadedLayout->addStretch();
}

// Starts the cubit's pick and change, handing it confirmChange() as the question to ask. The
// picker runs in between, so the screen may be gone when the question comes; the answer is then
// the empty decision, the same one a rejected dialog gives.
void StorageFolderScreen::chooseFolder() {
    const QPointer<StorageFolderScreen> guard(this);
    auto confirm = [guard](int fileCount, qint64 totalBytes) -> QCoro::Task<MigrationDecision> {
        if (guard.isNull()) {
            co_return MigrationDecision{};
        }
        auto task = guard->confirmChange(fileCount, totalBytes);
        co_return co_await std::move(task);
    };
    detach(m_cubit->pickAndApplyNewFolder(confirm, tovrin::tr(QStringLiteral("storageFolder.pickerDialogTitle"))),
           QStringLiteral("StorageFolderScreen choose"));
}

// Same question as in chooseFolder(), with no picker: the cubit supplies the default folder as the
// target and ignores the call when that folder is already in use.
void StorageFolderScreen::resetToDefault() {
    const QPointer<StorageFolderScreen> guard(this);
    auto confirm = [guard](int fileCount, qint64 totalBytes) -> QCoro::Task<MigrationDecision> {
        if (guard.isNull()) {
            co_return MigrationDecision{};
        }
        auto task = guard->confirmChange(fileCount, totalBytes);
        co_return co_await std::move(task);
    };
    detach(m_cubit->resetToDefault(confirm), QStringLiteral("StorageFolderScreen reset"));
}

// Resolves to the user's answer: whether to go ahead, and whether the files come along. A null
// dialog, or a result other than Accepted, gives the empty decision, used here for a refusal.
QCoro::Task<MigrationDecision> StorageFolderScreen::confirmChange(int fileCount, qint64 totalBytes) {
    // With no files there is nothing to ask about: the change goes ahead, and the false keeps
    // applyChange() from starting a copy.
    if (fileCount == 0) {
        co_return MigrationDecision{true, false};
    }
    const AppColorTokens& tokens = AppColorTokens::of(this);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("storageFolderMigrateDialog"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(storageLabel(tovrin::tr(QStringLiteral("storageFolder.migrateDialogTitle")),
                                   Font().w700().s18().withColor(tokens.textPrimary).toFont(), tokens.textPrimary,
                                   QStringLiteral("storageFolderMigrateTitle"), content));
    layout->addWidget(storageLabel(tovrin::tr(QStringLiteral("storageFolder.migrateDialogBody"),
                                              {{QStringLiteral("count"), count(fileCount)},
                                               {QStringLiteral("size"), storageSizeText(totalBytes)}}),
                                   Font().w400().s14().withColor(tokens.textSecondary).toFont(), tokens.textSecondary,
                                   QStringLiteral("storageFolderMigrateBody"), content));
    auto* checkbox = new QCheckBox(tovrin::tr(QStringLiteral("storageFolder.migrateCheckbox")), content);
    checkbox->setObjectName(QStringLiteral("storageFolderMigrateCheckbox"));
    checkbox->setFont(Font().w500().s14().withColor(tokens.textPrimary).toFont());
    checkbox->setChecked(true);
    layout->addWidget(checkbox);

    auto* confirm = new InkButton(tovrin::tr(QStringLiteral("storageFolder.confirmChange")), {});
    confirm->setObjectName(QStringLiteral("storageFolderConfirmButton"));
    // Set after construction because the handler needs the button's own pointer to close the route
    // it belongs to.
    confirm->setOnTap([confirm] { RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted); });
    auto* cancel = new InkButton(tovrin::tr(QStringLiteral("storageFolder.cancel")), {});
    cancel->setObjectName(QStringLiteral("storageFolderCancelButton"));
    cancel->setFillColor(tokens.surface);
    cancel->setContentColor(tokens.textSecondary);
    cancel->setBorder(InkButtonBorder{tokens.textSecondary, 1});
    cancel->setOnTap([cancel] { RouteCloser::closeCurrentRoute(cancel, QDialog::Rejected); });

    // The checkbox dies with the dialog: its value is read as the dialog finishes.
    auto migrate = std::make_shared<bool>(true);
    // A user who leaves the box alone causes no toggle, so the flag's starting value has to equal
    // the box's. The handler and this coroutine share the bool, so it can still be read after the
    // checkbox is deleted.
    QObject::connect(checkbox, &QCheckBox::toggled, checkbox, [migrate](bool checked) { *migrate = checked; });

    QDialog* dialog = DialogOpener::openDialog(this, confirm, cancel, content);
    if (dialog == nullptr) {
        co_return MigrationDecision{};
    }
    // Taken before the wait, because the screen can be destroyed while the dialog is open. After
    // the await `this` must not be relied on; the code goes on with locals and the guard.
    const QPointer<StorageFolderScreen> guard(this);
    auto finished = DialogOpener::result(dialog);
    const int result = co_await std::move(finished);
    if (result != QDialog::Accepted) {
        co_return MigrationDecision{};
    }
    // Moving was declined, so applyChange() will store the new folder without copying and the
    // files stay where they were. The toast needs a live screen; the decision is returned either
    // way.
    if (!*migrate && !guard.isNull()) {
        AppToast::show(guard, tovrin::tr(QStringLiteral("storageFolder.noMigrationWarning")),
                       tovrin::tr(QStringLiteral("storageFolder.migrationFailedTitle")), ToastType::warning);
    }
    co_return MigrationDecision{true, *migrate};
}

// Reports the two outcomes worth a message, Error and Applied; other states pass silently. A
// cancelled move emits neither by itself, so it brings up no toast.
void StorageFolderScreen::showToastFor(const StorageFolderState& state) {
    if (const auto* error = state.as<StorageFolderError>()) {
        QString message = error->message;
        // Two messages from the cubit are fixed tokens, matched against its constants and swapped
        // for translated text. Others come from exceptions and are shown as they are.
        if (message == QLatin1String(StorageFolderCubit::kWriteTestFailed)) {
            message = tovrin::tr(QStringLiteral("storageFolder.writeTestFailed"));
        } else if (message == QLatin1String(StorageFolderCubit::kMigrationFailed)) {
            message = tovrin::tr(QStringLiteral("storageFolder.migrationFailedSubtitle"));
        }
        AppToast::show(this, message, tovrin::tr(QStringLiteral("storageFolder.migrationFailedTitle")),
                       ToastType::error);
    } else if (const auto* applied = state.as<StorageFolderApplied>()) {
        // With files moved, say 12, the text gives that count. With 0, as when there was nothing
        // to move, the new path is shown instead.
        const QString message = applied->filesMoved != 0
                                    ? tovrin::tr(QStringLiteral("storageFolder.migrationSuccessSubtitle"),
                                                 {{QStringLiteral("count"), count(applied->filesMoved)}})
                                    : applied->toPath;
        AppToast::show(this, message, tovrin::tr(QStringLiteral("storageFolder.migrationSuccessTitle")),
                       ToastType::success);
    }
}

} // namespace tovrin
