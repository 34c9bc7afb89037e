/*
 * Turns the states of a sync holder into one row and error toasts. Two paths lead to render()
 * after construction: a state change, which first passes the equality check and
 * showFailureToast(), and the periodic refresh, which draws the current state with a newer time.
 * render() asks variantOf() for what to show, creates the row on its first run and updates it
 * afterwards. m_shownState serves only to tell new states from repeated ones; rendering reads the
 * holder directly.
 */
#include "features/changelog_sync/presentation/widgets/sync_status_card_component.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/state/scheduled_animation.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_widget.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

namespace {

std::shared_ptr<const WallClock> syncCardWallClockOr(std::shared_ptr<const WallClock> given) {
    if (given) {
        return given;
    }
    if (sl().isRegistered<WallClock>()) {
        return sl().get<WallClock>();
    }
    return std::make_shared<SystemWallClock>();
}

} // namespace

// A null holder becomes a NoOpSyncCubit, so the other methods use m_holder without a check.
// m_shownState starts from the holder's current state and must be initialised after it; a failure
// that was there before the card therefore shows in the row but raises no toast.
SyncStatusCardComponent::SyncStatusCardComponent(std::shared_ptr<SyncCubit> holder, std::function<void()> onSyncNow,
                                                 std::function<void()> onViewDetails,
                                                 std::shared_ptr<Scheduler> scheduler,
                                                 std::shared_ptr<const WallClock> wallClock, QWidget* parent)
    : QWidget(parent), m_holder(holder ? std::move(holder) : std::make_shared<NoOpSyncCubit>()),
      m_onSyncNow(std::move(onSyncNow)), m_onViewDetails(std::move(onViewDetails)),
      m_scheduler(ScheduledAnimation::schedulerOr(std::move(scheduler))),
      m_wallClock(syncCardWallClockOr(std::move(wallClock))), m_shownState(m_holder->state()) {
    setObjectName(QStringLiteral("syncStatusCard"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 8, 6);
    layout->setSpacing(0);
    connect(m_holder.get(), &CubitBase::stateChanged, this, [this] { onStateChanged(); });
    // Relative times ("5 minutes ago") move on while nothing else changes.
    QPointer<SyncStatusCardComponent> mounted(this);
    // The callback checks a QPointer, so a tick that arrives after the card is gone does nothing;
    // the destructor also cancels the timer.
    m_refresh = m_scheduler->periodic(kRefreshInterval, [mounted] {
        if (mounted) {
            ++mounted->m_refreshTick;
            mounted->render();
        }
    });
    render();
}

SyncStatusCardComponent::~SyncStatusCardComponent() {
    m_refresh.cancel();
}

std::optional<QString> SyncStatusCardComponent::formatElapsedTime(const std::optional<DateTime>& time,
                                                                  const DateTime& now) {
    return formatSyncElapsedTime(time, now);
}

void SyncStatusCardComponent::onStateChanged() {
    const SyncState& state = m_holder->state();
    if (state == m_shownState) {
        return;
    }
    m_shownState = state;
    showFailureToast(state);
    render();
}

void SyncStatusCardComponent::showFailureToast(const SyncState& state) {
    if (std::holds_alternative<SyncFailed>(state)) {
        // The engine's text of a failure without a reason means nothing to the user.
        AppToast::show(this, tovrin::tr(QStringLiteral("syncFailureNetworkError")),
                       tovrin::tr(QStringLiteral("syncFailed")), ToastType::error);
        return;
    }
    if (const auto* failure = std::get_if<SyncFailure>(&state)) {
        // A message of blanks trims to empty and counts as none; the text then comes from the
        // failure's reason.
        const QString message = failure->message.value_or(QString()).trimmed();
        AppToast::show(this, message.isEmpty() ? syncFailureReasonText(failure->reason) : message,
                       tovrin::tr(QStringLiteral("syncFailed")), ToastType::error);
    }
}

SyncStatusCardVariant SyncStatusCardComponent::variantOf(const SyncState& state) {
    const std::optional<DateTime> holderLastSyncedAt = m_holder->lastSyncedAt();
    SyncStatusCardVariant variant = SyncStatusCardVariant::of(state, holderLastSyncedAt, m_wallClock->now());
    // Logged once per card: render() comes here again on each refresh, and without the flag the
    // same entry would be written every 10 seconds while the state lasts.
    if (variant.kind == SyncStatusCardVariant::Kind::unknown && variant.timeText && !m_unknownFallbackLogged) {
        m_unknownFallbackLogged = true;
        const auto* idle = std::get_if<SyncIdle>(&state);
        AppLogger::sync()->i(QStringLiteral("UI: SyncStatusUnknown → UpToDate fallback engaged (Round 10 Fix #1)"),
                             Json{{"cachedLastSyncedTime", *variant.timeText},
                                  {"hasLastSyncedAt", idle != nullptr && idle->lastSyncedAt.has_value()},
                                  {"hasPeerLastChangeAt", idle != nullptr && idle->peerLastChangeAt.has_value()}});
    }
    return variant;
}

void SyncStatusCardComponent::render() {
    const SyncStatusCardVariant variant = variantOf(m_holder->state());
    if (m_row == nullptr) {
        std::function<void()> onSyncNow;
        // An empty callback is passed on as empty, because the row reads that as no sync button to
        // offer. The details callback is always wrapped and is tested when pressed.
        if (m_onSyncNow) {
            onSyncNow = [guard = QPointer<SyncStatusCardComponent>(this)] {
                if (guard) {
                    guard->m_onSyncNow();
                }
            };
        }
        m_row = new SyncStatusCardWidget(
            variant, std::move(onSyncNow),
            [guard = QPointer<SyncStatusCardComponent>(this)] {
                if (guard && guard->m_onViewDetails) {
                    guard->m_onViewDetails();
                }
            },
            m_scheduler, this);
        layout()->addWidget(m_row);
    } else {
        m_row->setVariant(variant);
    }
    // The row's text includes the relative time, so the card's accessible name is set again after
    // each render.
    setAccessibleName(m_row->text());
}

void SyncStatusCardComponent::paintEvent(QPaintEvent*) {
    const AppColorTokens& colors = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.borderLight, 1));
    painter.setBrush(colors.surface);
    // Half a pixel in on each side puts the middle of the 1-pixel border on pixel centres, so its
    // straight edges are crisp and stay inside the widget: a card 300 wide gets a rectangle from
    // 0.5 to 299.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace tovrin
