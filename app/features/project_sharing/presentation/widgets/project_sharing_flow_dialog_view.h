#pragma once

#include "core/presentation/util/overlay_route.h"
#include "core/util/completer.h"
#include "features/project_sharing/presentation/state/connection_text_formatters.h"
#include "features/project_sharing/presentation/widgets/manual_connect_form_handler.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class DesktopServices;
class FlowDialogContentComponent;
class FlowDialogFormStepComponent;
class JoinProjectCubit;
class ScheduledAnimation;
class SharingTransformEffect;

// The manual connection dialog's panel and state: it keeps the typed address, port and code for the
// dialog's life (the form step comes and goes), follows the shared join holder, runs the form handler,
// fills the form from the clipboard after the first frame, and closes itself with a result once.
class ProjectSharingFlowDialogView final : public QWidget, public ConnectionFieldTexts {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kMinSideInset = 16;
    static constexpr int kTopInset = 24;
    static constexpr int kTopSafeAreaGap = 8;
    static constexpr int kBottomInset = 24;
    static constexpr int kPadding = 16;
    static constexpr qreal kCornerRadius = 12;
    static constexpr qreal kBarrierOpacity = 0.54;
    static constexpr qreal kStartScale = 0.92;
    static constexpr std::chrono::milliseconds kRouteDuration{350};

    struct Deps {
        std::shared_ptr<JoinProjectCubit> cubit;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> wallClock;
        // Null: no clipboard auto-fill.
        std::shared_ptr<DesktopServices> desktop;
        bool syncFeatureOn = true;
    };

    // Opens the dialog over `window`; the returned completer gets the joined project's id or none once
    // the dialog has closed (in any way).
    static Completer<std::optional<QString>> open(QWidget* window, Deps deps, QString deviceId, QString deviceName,
                                                  QString userId);

    ~ProjectSharingFlowDialogView() override;

    // Where the panel goes in a window of `windowSize` when its content is `contentHeight` high: about
    // 480 wide, at least 16 from the sides, 24 from the top and the bottom, centred in between.
    static QRect placement(const QSize& windowSize, int contentHeight);

    QString fieldText(ConnectionFieldSlot slot) const override;
    void setFieldText(ConnectionFieldSlot slot, const QString& text) override;

    FlowDialogContentComponent* content() const { return m_content; }
    ManualConnectFormHandler& handler() { return *m_handler; }
    OverlayRoute* route() const { return m_route; }
    SharingTransformEffect* routeEffect() const;
    // Shown and not closing.
    bool isShown() const;
    // Closes with the result (once): the result is delivered at once, the panel fades out, then goes.
    void closeWith(std::optional<QString> result);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProjectSharingFlowDialogView(Deps deps, Completer<std::optional<QString>> completer, QString deviceId,
                                 QString deviceName, QString userId);

    void followState();
    void adoptForm(FlowDialogFormStepComponent* form);
    void autoFillFromClipboard();
    void runRouteAnimation(bool opening);
    void finishClosed();

    Deps m_deps;
    Completer<std::optional<QString>> m_completer;
    std::unique_ptr<ManualConnectFormHandler> m_handler;
    FlowDialogContentComponent* m_content = nullptr;
    QPointer<OverlayRoute> m_route;
    ManualConnectFieldValues m_values;
    std::unique_ptr<ScheduledAnimation> m_routeAnimation;
    QMetaObject::Connection m_stateConnection;
    bool m_closing = false;
};

} // namespace tovrin
