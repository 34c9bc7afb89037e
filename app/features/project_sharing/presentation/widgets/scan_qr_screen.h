#pragma once

#include "core/infrastructure/routing/scan_qr_route_data.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class AppLifecycleEvents;
class DesktopServices;
class FeatureFlagService;
class JoinProjectCubit;
class QrImageDecoder;
class ScanQrBodyComponent;
class Scheduler;
class ServiceLocator;

// Opens the manual connection dialog over the scan screen's own join holder; completes with the joined
// project's id, or none.
using ScanQrManualDialog = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, std::shared_ptr<JoinProjectCubit> cubit, QString deviceId, QString deviceName, QString userId)>;

// The joiner's main entry, at "/scan-qr": without a camera it offers picking a picture of the owner's QR
// code or typing the owner's details, follows the join in its own join holder and leaves with the joined
// project's id (or with nothing: back, or "cancel" in a dialog or card).
class ScanQrScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        // A new join holder for each visit; the screen closes it when it goes.
        std::function<std::shared_ptr<JoinProjectCubit>()> createCubit;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<QrImageDecoder> decoder;
        // Chooses the synced step's title; the sync feature counts as on without it.
        std::shared_ptr<FeatureFlagService> featureFlags;
        // Foreground returns re-check the camera permission; none are noticed without it.
        std::shared_ptr<AppLifecycleEvents> lifecycle;
        // ProjectSharingFlowDialogComponent::show when not given.
        ScanQrManualDialog manualDialog;

        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    ScanQrScreen(Dependencies dependencies, ScanQrRouteData route, QWidget* parent = nullptr);
    ~ScanQrScreen() override;

    // The scan screen that holds `context`, or null.
    static ScanQrScreen* of(const QWidget* context);

    const Dependencies& dependencies() const { return m_dependencies; }
    const ScanQrRouteData& route() const { return m_route; }
    const std::shared_ptr<JoinProjectCubit>& cubit() const { return m_cubit; }
    ScanQrBodyComponent* body() const { return m_body; }

    // Still on screen: not left yet and, inside a navigator, still one of its pages.
    bool isShown() const;
    // Leaves once with the project id (or nothing); later calls do nothing. Inside a navigator the page
    // is taken off with it as its result; elsewhere `left` says so.
    void leave(std::optional<QString> projectId);

    // The navigator's "back" leaves without a result, like the back button.
    Q_INVOKABLE bool handleBack();

Q_SIGNALS:
    // Leaving outside a navigator: the project id as text, or an invalid value.
    void left(const QVariant& result);

private:
    Dependencies m_dependencies;
    ScanQrRouteData m_route;
    std::shared_ptr<JoinProjectCubit> m_cubit;
    ScanQrBodyComponent* m_body = nullptr;
    bool m_left = false;
};

} // namespace tovrin
