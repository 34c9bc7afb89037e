#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/presentation/state/sync_state.h"
#include "features/changelog_sync/presentation/state/sync_status_card_variant.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class SyncCubit;
class SyncStatusCardWidget;
class WallClock;

// The one-line sync status of the open project, above the content of its tree screen: the changes that
// wait, a running sync and how far it got, when the last sync was, or that it failed. It renders the
// holder's states through their card variant, and again every 10 s so that relative times stay current.
// A new failure (one unequal to the state before) shows an error toast. The card never changes the
// holder's state; the screen that owns both closes the holder.
class SyncStatusCardComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshInterval{10000};

    // Null scheduler or wall clock: the registered ones, else Qt's timers and the system clock.
    SyncStatusCardComponent(std::shared_ptr<SyncCubit> holder, std::function<void()> onSyncNow,
                            std::function<void()> onViewDetails, std::shared_ptr<Scheduler> scheduler = nullptr,
                            std::shared_ptr<const WallClock> wallClock = nullptr, QWidget* parent = nullptr);
    ~SyncStatusCardComponent() override;

    // The relative time shown in brackets (see formatSyncElapsedTime).
    static std::optional<QString> formatElapsedTime(const std::optional<DateTime>& time, const DateTime& now);

    // Counts the 10 s refreshes since the card was made.
    int refreshTick() const { return m_refreshTick; }
    SyncStatusCardWidget* row() const { return m_row; }
    const std::shared_ptr<SyncCubit>& holder() const { return m_holder; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onStateChanged();
    void render();
    SyncStatusCardVariant variantOf(const SyncState& state);
    void showFailureToast(const SyncState& state);

    std::shared_ptr<SyncCubit> m_holder;
    std::function<void()> m_onSyncNow;
    std::function<void()> m_onViewDetails;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const WallClock> m_wallClock;
    SyncState m_shownState;
    SyncStatusCardWidget* m_row = nullptr;
    Timer m_refresh;
    int m_refreshTick = 0;
    bool m_unknownFallbackLogged = false;
};

} // namespace tovrin
