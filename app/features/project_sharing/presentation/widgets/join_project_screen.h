#pragma once

#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QMetaType>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace tovrin {

class BaseAppBar;
class JoinProjectCubit;
class JoinProjectSyncProgressWidget;
class Scheduler;
class ServiceLocator;
class SvgIconButton;

// Joining an owner's project by its six-character invite code ("/join-project"). The screen makes its
// own JoinProjectCubit and closes it when it goes; below the app bar it shows one view per state of
// it: the code entry, loading lines, the project found, the transfer's progress or an error with its
// action. On completion it shows a success toast and closes with the JoinProjectQrComplete state as its
// result; the back button leaves without one.
class JoinProjectScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        // Called once, when the screen is built.
        std::function<std::shared_ptr<JoinProjectCubit>()> createCubit;
        // Drives the progress bar's easing; null: the registered scheduler.
        std::shared_ptr<Scheduler> scheduler;

        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    // One transfer view replaces the one before only once the progress moved this far either way.
    static constexpr double kProgressRebuildStep = 0.05;

    explicit JoinProjectScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~JoinProjectScreen() override;

    JoinProjectCubit* cubit() const { return m_cubit.get(); }
    BaseAppBar* appBar() const { return m_appBar; }
    SvgIconButton* backButton() const { return m_backButton; }
    // The view of the state shown now (an empty box for the states without one).
    QWidget* currentView() const { return m_view; }
    // The state the view was last built for.
    const JoinProjectState& shownState() const { return m_shownState; }
    // How many times the view was built, the first time included.
    int viewBuilds() const { return m_viewBuilds; }

    // Whether `next` gets a new view after `shown`: always, except from one transfer state to the next
    // while the progress moved less than kProgressRebuildStep.
    static bool rebuildsFor(const JoinProjectState& shown, const JoinProjectState& next);

Q_SIGNALS:
    // The back button was pressed; the router takes the screen off without a result.
    void backRequested();
    // The join completed outside a router: the result is the JoinProjectQrComplete state.
    void closed(QVariant result);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onStateChanged();
    void build(const JoinProjectState& state);
    QWidget* viewFor(const JoinProjectState& state);
    QWidget* errorView(const QString& message, JoinProjectErrorCode code, bool withSettings);
    void complete(const JoinProjectQrComplete& state);
    void closeWith(const QVariant& result);
    void submitCode(const QString& code);
    void confirmJoin();
    void cancel();
    void openSettings();

    Dependencies m_dependencies;
    std::shared_ptr<JoinProjectCubit> m_cubit;
    BaseAppBar* m_appBar = nullptr;
    SvgIconButton* m_backButton = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QPointer<QWidget> m_view;
    QPointer<JoinProjectSyncProgressWidget> m_progressView;
    JoinProjectState m_shownState;
    int m_viewBuilds = 0;
    bool m_completed = false;
};

} // namespace tovrin

Q_DECLARE_METATYPE(tovrin::JoinProjectQrComplete)
