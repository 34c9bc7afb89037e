/*
 * Asks the user the two yes-or-no questions that can come before a pair request, and works out the
 * words they need. Both questions go through one helper, which opens a dialog, waits for its
 * result code and turns it into a bool. The switch question first decides whether it is needed at
 * all, then finds the current device's name and the project's label. Dismissing a question or
 * failing to open it counts as no.
 */
#include "features/synced_devices/presentation/widgets/synced_devices_confirmations.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/synced_devices/presentation/widgets/synced_devices_ids.h"

#include <QDialog>

namespace tovrin {

namespace {
// Has to differ from QDialog::Rejected, which is 0, as the result code is all that tells the two
// answers apart.
constexpr int kSyncedDevicesConfirmed = 1;

// One confirmation: title, text, a primary button that answers true and a bordered cancel that answers
// false; a click beside it or Escape answers false.
QCoro::Task<bool> syncedDevicesAsk(QWidget* context, QString name, QString title, QString text, QString confirmLabel,
                                   const char* confirmId, const char* cancelId) {
    auto* content = new ConfirmationDialogContent(name, title, text);
    const AppColorTokens& tokens = widgetColorTokens(context);
    auto* confirm = new InkButton(confirmLabel, {});
    confirm->setObjectName(QLatin1String(confirmId));
    // The button closes the dialog with the confirming code and does nothing else; the waiting
    // coroutine below turns that code into the answer.
    confirm->setOnTap([confirm] { RouteCloser::closeCurrentRoute(confirm, kSyncedDevicesConfirmed); });
    auto* cancel = new InkButton(tovrin::tr(QStringLiteral("cancel")), {});
    cancel->setObjectName(QLatin1String(cancelId));
    cancel->setFillColor(tokens.surface);
    cancel->setContentColor(tokens.textSecondary);
    cancel->setBorder(InkButtonBorder{tokens.textSecondary, 1});
    cancel->setOnTap([cancel] { RouteCloser::closeCurrentRoute(cancel, QDialog::Rejected); });
    QDialog* dialog = DialogOpener::openDialog(context, confirm, cancel, content);
    // If no dialog could be opened nobody was asked, so the answer is no.
    if (dialog == nullptr) {
        co_return false;
    }
    auto answering = DialogOpener::result(dialog);
    const int code = co_await std::move(answering);
    // Compares with the one confirming code instead of testing against Rejected, so any other way
    // of closing counts as no.
    co_return code == kSyncedDevicesConfirmed;
}
} // namespace

// The returned function keeps a pointer to the locator, so the locator must outlive it. Callers
// have to test the result before calling it, because it is empty when there is no database.
SyncedDevicesProjectNameLookup syncedDevicesProjectNamesFromRegistry(ServiceLocator& locator) {
    if (!locator.isRegistered<db::Database>()) {
        return {};
    }
    ServiceLocator* registry = &locator;
    return [registry](const QString& projectId) -> std::optional<QString> {
        // Asked again on each call, since the lookup may be kept for long and the database may
        // have been unregistered since it was made.
        if (!registry->isRegistered<db::Database>()) {
            return std::nullopt;
        }
        // The id is bound as a parameter and not pasted into the SQL, so quotes in it cannot
        // change the query. An exception from the query is not caught here;
        // syncedDevicesProjectLabel catches it.
        const std::vector<db::SqlRow> rows = registry->get<db::Database>()->customSelect(
            QStringLiteral("SELECT name FROM projects WHERE id = ? LIMIT 1"), {db::SqlValue(projectId)});
        if (rows.empty() || rows.front().value(QStringLiteral("name")).isNull()) {
            return std::nullopt;
        }
        return rows.front().value(QStringLiteral("name")).toText();
    };
}

// With no paired device the answer is false; with "dev-a" paired it is false for "dev-a" and true
// for "dev-b".
bool shouldConfirmPairSwitch(const std::optional<QString>& pairedDeviceId, const QString& newDeviceId) {
    return pairedDeviceId.has_value() && *pairedDeviceId != newDeviceId;
}

QString syncedDevicesProjectLabel(const std::optional<QString>& activeProjectId,
                                  const SyncedDevicesProjectNameLookup& lookup) {
    if (!activeProjectId) {
        return QStringLiteral("-");
    }
    // Calling an empty std::function throws, so this is checked first.
    if (!lookup) {
        return *activeProjectId;
    }
    // The name is only wording for the question. A failing lookup, whatever it throws, must not
    // stop the question from being asked, so the id is shown instead.
    try {
        return lookup(*activeProjectId).value_or(*activeProjectId);
    } catch (...) {
        return *activeProjectId;
    }
}

// The arguments are taken by value because the coroutine outlives the call: its frame keeps the
// copies while the dialog is open, whereas references could dangle by then.
QCoro::Task<bool> confirmPairSwitch(QPointer<QWidget> screen, std::optional<QString> activeProjectId,
                                    std::optional<QString> pairedDeviceId, QList<Peer> peers, Peer newPeer,
                                    SyncedDevicesProjectNameLookup projectNames) {
    // This answers yes before looking at the screen, so a caller can get true for a screen that is
    // gone and has to check that itself. Past this point pairedDeviceId is known to hold a value.
    if (!shouldConfirmPairSwitch(pairedDeviceId, newPeer.id.value())) {
        co_return true;
    }
    // Stays in use when the paired device is not among the given peers, for example because it is
    // not in the list at the moment.
    QString currentDevice = tovrin::tr(QStringLiteral("unknownDevice"));
    for (const Peer& peer : peers) {
        if (peer.id.value() == *pairedDeviceId) {
            currentDevice = peer.peerName;
            break;
        }
    }
    const QString project = syncedDevicesProjectLabel(activeProjectId, projectNames);
    // Checked directly before the raw pointer is used, with no suspension in between during which
    // the widget could be destroyed.
    if (!screen) {
        co_return false;
    }
    auto asking = syncedDevicesAsk(
        screen.data(), QStringLiteral("pairSwitch"), tovrin::tr(QStringLiteral("pairSwitchTitle")),
        tovrin::tr(QStringLiteral("pairSwitchMessage"), {{QStringLiteral("currentDevice"), currentDevice},
                                                         {QStringLiteral("newDevice"), newPeer.peerName},
                                                         {QStringLiteral("project"), project}}),
        tovrin::tr(QStringLiteral("pairSwitchConfirm")), SyncedDevicesIds::kPairSwitchConfirm,
        SyncedDevicesIds::kPairSwitchCancel);
    co_return co_await std::move(asking);
}

// Asks unconditionally: whether the peer is busy is for the caller to decide beforehand.
QCoro::Task<bool> confirmBusyPair(QPointer<QWidget> screen, Peer peer) {
    if (!screen) {
        co_return false;
    }
    auto asking = syncedDevicesAsk(
        screen.data(), QStringLiteral("pairBusy"), tovrin::tr(QStringLiteral("pairBusyConfirmTitle")),
        tovrin::tr(QStringLiteral("pairBusyConfirmMessage"), {{QStringLiteral("device"), peer.peerName}}),
        tovrin::tr(QStringLiteral("pairBusyConfirmSend")), SyncedDevicesIds::kPairBusyConfirm,
        SyncedDevicesIds::kPairBusyCancel);
    co_return co_await std::move(asking);
}

} // namespace tovrin
