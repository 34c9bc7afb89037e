#pragma once

#include "core/domain/entities/peer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/synced_devices/presentation/state/synced_devices_state.h"
#include "features/synced_devices/presentation/widgets/synced_device_pair_card_widget.h"
#include "features/synced_devices/presentation/widgets/synced_devices_confirmations.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace tovrin {

class AppSwitch;
class CircularProgressIndicator;
class SyncedDevicesCubit;
class WallClock;

// "Devices (n)" over the list.
class SyncedDevicesHeaderSection final : public QWidget {
    Q_OBJECT
public:
    explicit SyncedDevicesHeaderSection(int count, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};

// The automatic-sync switch: on only with a paired device, and naming that device while it syncs
// automatically with a listed one.
class AutoSyncToggleSection final : public QWidget {
    Q_OBJECT
public:
    AutoSyncToggleSection(bool isAutoSyncEnabled, std::optional<QString> pairedDeviceId, const QList<Peer>& peers,
                          std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    QLabel* subtitle() const { return m_subtitle; }
    AppSwitch* toggle() const { return m_switch; }

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    AppSwitch* m_switch;
};

// Runs an operation of the holder detached, keeping the holder alive until the operation ends (the
// screen that started it may go first).
void detachWithHolder(std::shared_ptr<SyncedDevicesCubit> cubit, QCoro::Task<void>&& task, const QString& where);

// What the card of one listed peer shows and whether it may be tapped, from the loaded state; the tap
// action itself is given by the caller and kept only when the card may be tapped.
SyncedDevicePairCardWidget::Inputs syncedDeviceCardInputs(const Peer& peer, const SyncedDevicesLoaded& state,
                                                          bool syncEnabled, std::function<void()> onTap);

// The tap on a card: unpairs the paired device at once; otherwise asks first when the peer is busy, then
// when the pairing would replace another, and sends the pair request. Stops when `screen` goes meanwhile.
QCoro::Task<void> runSyncedDeviceCardTap(QPointer<QWidget> screen, std::shared_ptr<SyncedDevicesCubit> cubit, Peer peer,
                                         SyncedDevicesProjectNameLookup projectNames);

// The loaded list: the header, the automatic-sync switch (with the sync feature on) and one card per
// peer in the given order, or the empty-list view.
class LoadedBodyWidget final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(bool)> onAutoSyncChanged;
        // Makes the tap action of a peer's card.
        std::function<std::function<void()>(const Peer&)> tapFor;
    };

    static constexpr int kCardSpacing = 8;

    LoadedBodyWidget(const SyncedDevicesLoaded& state, const QList<Peer>& sortedPeers,
                     std::optional<QString> pairedDeviceId, bool syncEnabled, const DateTime& now, Actions actions,
                     QWidget* parent = nullptr);

    SyncedDevicesHeaderSection* header() const { return m_header; }
    // Null with the sync feature off.
    AutoSyncToggleSection* autoSync() const { return m_autoSync; }
    QList<SyncedDevicePairCardWidget*> cards() const { return m_cards; }
    // Null while there are peers.
    QWidget* emptyView() const { return m_empty; }

private:
    SyncedDevicesHeaderSection* m_header;
    AutoSyncToggleSection* m_autoSync = nullptr;
    QList<SyncedDevicePairCardWidget*> m_cards;
    QWidget* m_empty = nullptr;
};

// The screen's body, shown for each state of the holder: a spinner while loading, the error's text, or
// the loaded list in a scroll area that refreshes when pulled down past its top (the wheel or a swipe
// upwards at the top); the pull indicator stays until the refresh ends.
class SyncedDevicesBodyComponent final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<SyncedDevicesCubit> cubit;
        bool syncEnabled = true;
        SyncedDevicesProjectNameLookup projectNames;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const WallClock> wallClock;
    };

    // Wheel travel upwards at the top that makes a pull (two notches of a mouse wheel).
    static constexpr int kPullThreshold = 240;

    explicit SyncedDevicesBodyComponent(Dependencies dependencies, QWidget* parent = nullptr);
    ~SyncedDevicesBodyComponent() override;

    // Rebuilds for a state that differs from the one shown.
    void render(const SyncedDevicesState& state);
    // Runs the pull-to-refresh; a pull while one runs does nothing.
    void pullToRefresh();

    // Null unless loaded.
    LoadedBodyWidget* loadedBody() const { return m_loaded; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QLabel* errorLabel() const { return m_error; }
    QWidget* loadingIndicator() const { return m_loading; }
    bool isPullRefreshing() const { return m_pullRefreshing; }
    QWidget* pullIndicator() const { return m_pullIndicator; }
    int builds() const { return m_builds; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> runPullRefresh();
    void scheduleGraceRebuild(const SyncedDevicesLoaded& state);

    Dependencies m_dependencies;
    std::optional<SyncedDevicesState> m_shown;
    QWidget* m_loading;
    QLabel* m_error;
    QWidget* m_pullIndicator;
    QScrollArea* m_scroll;
    LoadedBodyWidget* m_loaded = nullptr;
    bool m_pullRefreshing = false;
    int m_pullTravel = 0;
    int m_builds = 0;
    // The control to give the keyboard back to, by name.
    QString m_focusName;
    Timer m_graceTimer;
};

} // namespace tovrin
