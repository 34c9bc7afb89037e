/*
 * Hosts one visit to the scan page: it creates the visit's join holder, puts the body on screen
 * and reports the outcome once. Services come in through Dependencies, either built by hand or by
 * fromRegistry. The constructor needs the manual dialog and the join holder settled before it
 * builds the body, which receives the screen itself, and only then starts scanning. Every way out
 * goes through leave(), where m_left ensures a single result, delivered to the navigator or by the
 * left signal.
 */
#include "features/project_sharing/presentation/widgets/scan_qr_screen.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/scheduler.h"
#include "core/util/translations.h"
#include "features/project_sharing/data/services/qr_image_decoder.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/widgets/project_sharing_flow_dialog_component.h"
#include "features/project_sharing/presentation/widgets/scan_qr_body_component.h"

#include <QVBoxLayout>

namespace tovrin {

// Takes the required services at once but keeps the locator for createCubit, so the locator must
// outlive the returned value. The two services behind isRegistered stay null when absent, and
// manualDialog stays empty for the constructor to fill.
ScanQrScreen::Dependencies ScanQrScreen::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    ServiceLocator* registry = &locator;
    dependencies.createCubit = [registry] { return registry->get<JoinProjectCubit>(); };
    dependencies.scheduler = locator.get<Scheduler>();
    dependencies.desktop = locator.get<DesktopServices>();
    dependencies.decoder = locator.get<QrImageDecoder>();
    if (locator.isRegistered<FeatureFlagService>()) {
        dependencies.featureFlags = locator.get<FeatureFlagService>();
    }
    if (locator.isRegistered<AppLifecycleEvents>()) {
        dependencies.lifecycle = locator.get<AppLifecycleEvents>();
    }
    return dependencies;
}

ScanQrScreen::ScanQrScreen(Dependencies dependencies, ScanQrRouteData route, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)), m_route(std::move(route)) {
    setObjectName(QStringLiteral("ScanQrScreen"));
    setAccessibleName(tovrin::tr(QStringLiteral("scanQrCode")));
    if (!m_dependencies.manualDialog) {
        m_dependencies.manualDialog = [](QWidget* context, std::shared_ptr<JoinProjectCubit> cubit, QString deviceId,
                                         QString deviceName, QString userId) {
            return ProjectSharingFlowDialogComponent::show(context, std::move(cubit), std::move(deviceId),
                                                           std::move(deviceName), std::move(userId));
        };
    }
    // Must come before the body, which is handed this screen and can reach the holder through
    // cubit(). createCubit has to be set, because calling an empty std::function throws.
    m_cubit = m_dependencies.createCubit();
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, widgetColorTokens(parent).surface);
    setPalette(background);

    m_body = new ScanQrBodyComponent(this, m_route.deviceId, m_route.deviceName, m_route.userId, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_body);
    // No camera here: this shows the picture and manual choices.
    m_cubit->startScanning();
}

ScanQrScreen::~ScanQrScreen() {
    // The holder is shared and may already be closed by another owner, hence the check. This runs
    // before QWidget deletes the children, so the body still exists while the holder closes.
    if (m_cubit && !m_cubit->isClosed()) {
        m_cubit->close();
    }
}

ScanQrScreen* ScanQrScreen::of(const QWidget* context) {
    // The walk starts at the context itself, so a screen passed in finds itself; a null context
    // gives null.
    for (const QWidget* widget = context; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* screen = qobject_cast<ScanQrScreen*>(const_cast<QWidget*>(widget))) {
            return screen;
        }
    }
    return nullptr;
}

bool ScanQrScreen::isShown() const {
    if (m_left) {
        return false;
    }
    AppRouter* router = AppRouter::of(this);
    if (router == nullptr || router->navigator() == nullptr) {
        return true;
    }
    return router->navigator()->matchOf(this) != nullptr;
}

void ScanQrScreen::leave(std::optional<QString> projectId) {
    if (m_left) {
        return;
    }
    // Read before m_left is set, since isShown() answers false from then on. Setting the flag
    // before popping or emitting makes a nested leave() return at once.
    const bool inNavigator = isShown();
    m_left = true;
    const std::optional<QVariant> result =
        projectId ? std::optional<QVariant>(QVariant(*projectId)) : std::optional<QVariant>();
    // isShown() is also true without a navigator, so the page match is checked again here. Pop is
    // used only when this screen is on top; when another page covers it, this page is removed by
    // name and the one above stays.
    AppRouter* router = AppRouter::of(this);
    if (inNavigator && router != nullptr && router->navigator() != nullptr &&
        router->navigator()->matchOf(this) != nullptr) {
        AppNavigator* navigator = router->navigator();
        if (navigator->topPage() == this) {
            router->pop(result);
        } else {
            navigator->remove(this, result);
        }
        return;
    }
    // With project id "p1" the signal carries the text "p1"; with no id it carries an invalid
    // QVariant.
    Q_EMIT left(result.value_or(QVariant()));
}

bool ScanQrScreen::handleBack() {
    leave(std::nullopt);
    return true;
}

} // namespace tovrin
