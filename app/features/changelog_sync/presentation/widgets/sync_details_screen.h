#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QScrollArea;

namespace tovrin {

class ServiceLocator;
class SyncCubit;
class SyncDetailsAppBarWidget;
class SyncDetailsStepperComponent;
struct SyncDetailsRouteData;
class WallClock;

// The page of the route "/sync-details": how far the open project's sync got, as a timeline of four
// steps, with a way to the project's synced devices and a retry of a failed run. It reads the project
// screen's sync status holder and leaves it open when it goes.
class SyncDetailsScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        QString projectName;
        QString projectId;
        // The project screen's holder, borrowed. Without one the screen stays inert.
        std::shared_ptr<SyncCubit> syncCubit;
        // Stamps the time each phase is first seen; the system's clock when none is given.
        std::shared_ptr<const WallClock> wallClock;

        static Dependencies fromRegistry(ServiceLocator& locator, const SyncDetailsRouteData& route);
    };

    explicit SyncDetailsScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~SyncDetailsScreen() override;

    SyncDetailsAppBarWidget* appBar() const { return m_appBar; }
    QLabel* heading() const { return m_heading; }
    SyncDetailsStepperComponent* stepper() const { return m_stepper; }
    QScrollArea* scrollArea() const { return m_scroll; }
    const std::shared_ptr<SyncCubit>& syncCubit() const { return m_dependencies.syncCubit; }

Q_SIGNALS:
    // The router pops the page; outside one whoever shows the screen closes it.
    void backRequested();

private:
    void openSyncedDevices();

    Dependencies m_dependencies;
    SyncDetailsAppBarWidget* m_appBar;
    QScrollArea* m_scroll;
    QLabel* m_heading;
    SyncDetailsStepperComponent* m_stepper;
};

} // namespace tovrin
