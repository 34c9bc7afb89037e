/*
 * Carries out five control commands, acting on the scripted desktop, the router and the live
 * widgets. The dispatcher at the end wraps the raw socket in a QPointer and picks one helper by
 * name; that helper checks the command's arguments, if it takes any, then what it needs from the
 * registry, and answers with JSON lines. Opening the share dialog is the one command that can
 * answer twice, the second time from a coroutine that outlives the call. No state is kept here:
 * queued picks, the capture folder and the captured files belong to the scripted desktop.
 */
#include "shell/testing/test_control_screens.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/user/loaded_user_id_source.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "features/project_sharing/presentation/widgets/share_qr_dialog_component.h"
#include "shell/testing/scripted_desktop_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tovrin {

namespace {

// The QPointer turns null once the socket is destroyed, and the state check covers a socket that
// still exists but has lost its connection. In both cases the answer is dropped silently. The
// newline ends the event for a client that reads by line.
void screensControlAnswer(const QPointer<QLocalSocket>& socket, const Json& event) {
    if (socket && socket->state() == QLocalSocket::ConnectedState) {
        socket->write(toJsonBytes(event) + '\n');
        socket->flush();
    }
}

void screensControlError(const QPointer<QLocalSocket>& socket, const QString& error) {
    screensControlAnswer(socket, Json{{"event", "error"}, {"error", error}});
}

// A missing key, a value that is not a string and an empty string all come back empty, so one
// isEmpty() check in a caller covers the three.
QString screensControlText(const Json& command, const char* key) {
    const auto it = command.find(key);
    return it != command.end() && it->is_string() ? it->get<QString>() : QString();
}

// The scripted desktop, or null (after an error answer) when the program runs another one.
std::shared_ptr<ScriptedDesktopServices> screensControlDesktop(ServiceLocator& registry,
                                                               const QPointer<QLocalSocket>& to) {
    std::shared_ptr<ScriptedDesktopServices> scripted;
    if (registry.isRegistered<DesktopServices>()) {
        // The cast gives null when another kind of desktop is registered, so that case and an
        // unregistered desktop end in the same error below.
        scripted = std::dynamic_pointer_cast<ScriptedDesktopServices>(registry.get<DesktopServices>());
    }
    if (!scripted) {
        screensControlError(to, QStringLiteral("the desktop is not scripted"));
    }
    return scripted;
}

// What the project list passes with a share or a scan: this device's id and name and the loaded owner.
struct ScreensControlDevice {
    QString deviceId;
    QString deviceName;
    QString userId;
};

std::optional<ScreensControlDevice> screensControlDevice(ServiceLocator& registry, const QPointer<QLocalSocket>& to) {
    // An unregistered source and a source with no loaded user both give none here, and so the same
    // error. Callers just return on none, as the answer has already gone out.
    const std::optional<QString> userId =
        registry.isRegistered<LoadedUserIdSource>() ? registry.get<LoadedUserIdSource>()->loadedUserId() : std::nullopt;
    if (!userId) {
        screensControlError(to, QStringLiteral("user not loaded"));
        return std::nullopt;
    }
    const auto identity = registry.get<DeviceIdentityService>();
    return ScreensControlDevice{identity->getDeviceId().value(), identity->getDeviceName(), *userId};
}

// The pointer is not an owning one and is null when no router is registered, so callers test it
// before use.
AppRouter* screensControlRouter(ServiceLocator& registry) {
    return registry.isRegistered<AppRouter>() ? registry.get<AppRouter>().get() : nullptr;
}

void screensControlQueuePick(ServiceLocator& registry, const QPointer<QLocalSocket>& to, const Json& command) {
    const QString path = screensControlText(command, "path");
    if (path.isEmpty()) {
        screensControlError(to, QStringLiteral("path is required"));
        return;
    }
    const auto desktop = screensControlDesktop(registry, to);
    if (!desktop) {
        return;
    }
    // A false return is reported as a full queue; the count in the answer is read only after the
    // pick was accepted.
    if (!desktop->queueImagePick(path)) {
        screensControlError(to, QStringLiteral("too many queued picks"));
        return;
    }
    screensControlAnswer(to, Json{{"event", "ok"}, {"queued", desktop->queuedImagePicks()}});
}

void screensControlCapture(ServiceLocator& registry, const QPointer<QLocalSocket>& to, const Json& command) {
    // The key is looked up by hand because an empty folder is let through: {"folder":""} reaches
    // setCaptureFolder, while a missing folder or a number is an error. screensControlText would
    // make these cases look alike.
    const auto it = command.find("folder");
    if (it == command.end() || !it->is_string()) {
        screensControlError(to, QStringLiteral("folder is required"));
        return;
    }
    const auto desktop = screensControlDesktop(registry, to);
    if (!desktop) {
        return;
    }
    // An empty string means the folder was accepted, other text is the error to pass on. The
    // answer then gives the folder the desktop reports, not the text of the command.
    const QString error = desktop->setCaptureFolder(it->get<QString>());
    if (!error.isEmpty()) {
        screensControlError(to, error);
        return;
    }
    screensControlAnswer(to, Json{{"event", "ok"}, {"folder", desktop->captureFolder()}});
}

void screensControlSharedFiles(ServiceLocator& registry, const QPointer<QLocalSocket>& to) {
    const auto desktop = screensControlDesktop(registry, to);
    if (!desktop) {
        return;
    }
    // Starts as an explicit array so that no captured files gives [] and not null.
    Json files = Json::array();
    for (const QString& file : desktop->capturedFiles()) {
        files.push_back(file);
    }
    screensControlAnswer(to, Json{{"event", "sharedFiles"}, {"files", std::move(files)}});
}

void screensControlOpenShareDialog(ServiceLocator& registry, const QPointer<QLocalSocket>& to, const Json& command) {
    const QString projectId = screensControlText(command, "projectId");
    const QString projectName = screensControlText(command, "projectName");
    if (projectId.isEmpty() || projectName.isEmpty()) {
        screensControlError(to, QStringLiteral("projectId and projectName are required"));
        return;
    }
    AppRouter* router = screensControlRouter(registry);
    // The navigator becomes the dialog's context widget below, so it must exist and be visible
    // before anything is announced.
    if (router == nullptr || router->navigator() == nullptr || !router->navigator()->isVisible()) {
        screensControlError(to, QStringLiteral("no window"));
        return;
    }
    const std::optional<ScreensControlDevice> device = screensControlDevice(registry, to);
    if (!device) {
        return;
    }
    AppLogger::i(QStringLiteral("Test control: opening the share dialog"), Json{{"projectId", projectId}});
    // Sent before the coroutine starts, so "opened" comes ahead of "closed" on the connection. It
    // says that the request was accepted, not that the dialog is already drawn.
    screensControlAnswer(to, Json{{"event", "opened"}});
    // As the list's Share does, over the window the list is in.
    detach(
        [](QPointer<QWidget> context, QPointer<QLocalSocket> socket, ScreensControlDevice owner, QString project,
           QString name) -> QCoro::Task<void> {
            // The values arrive as parameters, not captures: a coroutine keeps its parameters in
            // its own frame, while the lambda object is a temporary that is gone once the detach
            // call returns.
            auto showing = ShareQrDialogComponent::show(context.data(), owner.deviceId, owner.deviceName, owner.userId,
                                                        project, name);
            co_await std::move(showing);
            AppLogger::i(QStringLiteral("Test control: share dialog closed"), Json{{"projectId", project}});
            // The client may have left while the dialog was open; the QPointer is then null and
            // nothing is written.
            screensControlAnswer(socket, Json{{"event", "closed"}});
        }(QPointer<QWidget>(router->navigator()), to, *device, projectId, projectName),
        QStringLiteral("test control share dialog"));
}

// The text a widget shows, for the kinds that show one; none for the rest.
std::optional<QString> screensControlWidgetText(const QWidget& widget) {
    // None of these three classes derives from another, so the order of the casts does not matter.
    // An empty label gives an empty string, which stays distinct from the none of a widget without
    // text.
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return button->text();
    }
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
        return field->text();
    }
    return std::nullopt;
}

void screensControlWidgets(ServiceLocator& registry, const QPointer<QLocalSocket>& to, const Json& command) {
    const auto it = command.find("objectNames");
    // The tests run left to right, so the iterator is known to be valid before it is read. With a
    // limit of 64, 64 names pass and 65 are refused.
    if (it == command.end() || !it->is_array() || it->empty() ||
        static_cast<qsizetype>(it->size()) > TestControlScreens::kMaxObjectNames) {
        screensControlError(
            to, QStringLiteral("objectNames must list 1 to %1 names").arg(TestControlScreens::kMaxObjectNames));
        return;
    }
    QStringList names;
    // The names are checked before any widget is looked at, so one bad entry rejects the whole
    // command and no partial result is sent.
    for (const Json& entry : *it) {
        if (!entry.is_string() || entry.get<QString>().isEmpty()) {
            screensControlError(
                to, QStringLiteral("objectNames must list 1 to %1 names").arg(TestControlScreens::kMaxObjectNames));
            return;
        }
        names.append(entry.get<QString>());
    }
    // Per name: how many widgets carry it and how many are shown; the first shown one's details (else the
    // first one's).
    Json widgets = Json::object();
    // One list serves all the names. It holds the widgets of every window, hidden ones too, which
    // is why shown ones are counted apart.
    const QWidgetList all = QApplication::allWidgets();
    for (const QString& name : names) {
        int count = 0;
        int shown = 0;
        const QWidget* chosen = nullptr;
        for (const QWidget* widget : all) {
            if (widget->objectName() != name) {
                continue;
            }
            ++count;
            if (widget->isVisible()) {
                ++shown;
                // A shown widget replaces a hidden choice but not a shown one. For hidden A, shown
                // B, shown C the choice goes A, B, B, with count 3 and shown 2.
                if (chosen == nullptr || !chosen->isVisible()) {
                    chosen = widget;
                }
            } else if (chosen == nullptr) {
                chosen = widget;
            }
        }
        // A name that no widget carries still gets an entry, with both counts 0 and without the
        // three detail keys.
        Json entry{{"count", count}, {"shown", shown}};
        if (chosen != nullptr) {
            entry["enabled"] = chosen->isEnabled();
            entry["accessibleName"] = chosen->accessibleName();
            entry["text"] = jsonOrNull(screensControlWidgetText(*chosen));
        }
        // A name listed twice writes the same key again, so the answer holds one entry for it.
        widgets[name.toStdString()] = std::move(entry);
    }
    AppRouter* router = screensControlRouter(registry);
    screensControlAnswer(to, Json{{"event", "widgets"},
                                  {"route", router != nullptr ? Json(router->currentLocation()) : Json(nullptr)},
                                  {"widgets", std::move(widgets)}});
}

} // namespace

// True means the name was recognised, not that the command worked: a helper that answered with an
// error still gives true.
bool TestControlScreens::handle(ServiceLocator& registry, QLocalSocket* socket, const QString& name,
                                const Json& command) {
    const QPointer<QLocalSocket> to(socket);
    if (name == QLatin1String("queueImagePick")) {
        screensControlQueuePick(registry, to, command);
    } else if (name == QLatin1String("captureSharedFiles")) {
        screensControlCapture(registry, to, command);
    } else if (name == QLatin1String("sharedFiles")) {
        screensControlSharedFiles(registry, to);
    } else if (name == QLatin1String("openShareDialog")) {
        screensControlOpenShareDialog(registry, to, command);
    } else if (name == QLatin1String("widgets")) {
        screensControlWidgets(registry, to, command);
    } else {
        return false;
    }
    return true;
}

} // namespace tovrin
