/*
 * Shows the paired-devices list for a state and turns taps into calls on the cubit. render()
 * switches between spinner, error text and list; for a loaded state it throws the old list away
 * and builds a new one, carrying over scroll position and keyboard focus. A card's tap runs as a
 * detached coroutine that unpairs, or asks the needed questions and then requests the pairing.
 * Since both the list and the cubit can go while such a coroutine waits, callbacks hold weak
 * references and check again after each question. A timer rebuilds the list when the grace period
 * of a fresh pin ends, and wheel travel at the top starts a refresh.
 */
#include "features/synced_devices/presentation/widgets/synced_devices_loaded_body.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/presentation/widgets/peer_list_indicators.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"
#include "features/synced_devices/presentation/widgets/synced_devices_ids.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tovrin {

namespace {
constexpr int kLoadedBodyPadding = 16;
constexpr int kLoadedSectionGap = 16;

// Sets the WindowText colour alone, without changing the foreground role as the card's helper
// does, since these labels do not sit inside a button.
void loadedBodyColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}
} // namespace

// The count is fixed at construction; a changed list gets a new header along with everything else.
SyncedDevicesHeaderSection::SyncedDevicesHeaderSection(int count, QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(SyncedDevicesIds::kHeader));
    m_label = new QLabel(
        tovrin::tr(QStringLiteral("syncedDevicesTitle"), {{QStringLiteral("count"), QString::number(count)}}), this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Font().s18().w700().toFont(m_label->font()));
    loadedBodyColour(m_label, widgetColorTokens(parent).textPrimary);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_label);
}

AutoSyncToggleSection::AutoSyncToggleSection(bool isAutoSyncEnabled, std::optional<QString> pairedDeviceId,
                                             const QList<Peer>& peers, std::function<void(bool)> onChanged,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(SyncedDevicesIds::kAutoSyncSection));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    std::optional<QString> pairedName;
    if (pairedDeviceId) {
        // The name stays unset when the paired device is not among the peers, which the subtitle
        // has to allow for.
        for (const Peer& peer : peers) {
            if (peer.id.value() == *pairedDeviceId) {
                pairedName = peer.peerName;
                break;
            }
        }
    }
    m_title = new QLabel(tovrin::tr(QStringLiteral("syncedDevicesAutoSync")), this);
    m_title->setObjectName(QLatin1String(SyncedDevicesIds::kAutoSyncTitle));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Font().s16().w600().toFont(m_title->font()));
    loadedBodyColour(m_title, tokens.textPrimary);
    // The subtitle names the device only when all three hold. With "dev-a" paired and auto-sync on
    // but "dev-a" missing from the peers, it falls back to the general description, while the
    // switch still shows on and can be used.
    const bool active = pairedDeviceId.has_value() && isAutoSyncEnabled && pairedName.has_value();
    m_subtitle = new QLabel(
        active ? tovrin::tr(QStringLiteral("syncedDevicesAutoSyncActive"), {{QStringLiteral("device"), *pairedName}})
               : tovrin::tr(QStringLiteral("syncedDevicesAutoSyncDesc")),
        this);
    m_subtitle->setObjectName(QLatin1String(SyncedDevicesIds::kAutoSyncSubtitle));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setFont(Font().s13().toFont(m_subtitle->font()));
    loadedBodyColour(m_subtitle, tokens.textSecondary);

    m_switch = new AppSwitch(isAutoSyncEnabled, std::move(onChanged), tokens.accent, this);
    m_switch->setObjectName(QLatin1String(SyncedDevicesIds::kAutoSyncSwitch));
    // Without a paired device the switch still shows the stored setting but cannot be changed.
    m_switch->setEnabled(pairedDeviceId.has_value());
    // Taken from the finished labels, so what is read out matches what is shown; both labels need
    // their text before this.
    m_switch->setAccessibleName(m_title->text());
    m_switch->setAccessibleDescription(m_subtitle->text());

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addLayout(texts, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

// Turns the shared state into one card's inputs. The tap action handed in is only an offer: it is
// passed on under the condition at the end and dropped otherwise.
SyncedDevicePairCardWidget::Inputs syncedDeviceCardInputs(const Peer& peer, const SyncedDevicesLoaded& state,
                                                          bool syncEnabled, std::function<void()> onTap) {
    SyncedDevicePairCardWidget::Inputs inputs;
    const QString id = peer.id.value();
    inputs.peer = peer;
    inputs.isPaired = state.isPaired(id);
    inputs.isBusy = state.isBusy(peer);
    if (inputs.isBusy) {
        // The peer's remote pin is an id, so the name has to be found among the known peers. If
        // that device is not in the list the name stays empty, and the card is busy without saying
        // with whom.
        const std::optional<QString> busyWith = state.remotePinOf(peer);
        for (const Peer& other : state.peers) {
            if (busyWith && other.id.value() == *busyWith) {
                inputs.busyWithDeviceName = other.peerName;
                break;
            }
        }
    }
    inputs.isMutuallyPaired = state.isMutuallyPaired(peer);
    // Comparing an empty optional with an id gives false, so with no request running no card is
    // pending. With one running for "dev-a", that card is pending and the others have
    // hasOtherPending set.
    inputs.isPending = state.pendingDeviceId == id;
    inputs.hasOtherPending = state.pendingDeviceId.has_value() && *state.pendingDeviceId != id;
    // There is one pin time for the whole state and each card receives it. It takes effect just on
    // the paired card, because the status function also asks for isPaired.
    inputs.localPinSetAt = state.localPinSetAt;
    inputs.canPair = !state.pendingDeviceId.has_value() && !inputs.isBusy;
    // Busy peers are left out of canPair but may still be tapped, which leads to the busy
    // question. While a request runs, an idle or paired card has no tap and a busy one keeps it.
    // With sync disabled no card can be tapped.
    if (syncEnabled && (inputs.canPair || inputs.isBusy)) {
        inputs.onTap = std::move(onTap);
    }
    return inputs;
}

// Keeps the cubit alive until its own task has finished, for tasks that would otherwise run on
// inside a destroyed object. The inner lambda captures nothing and takes both by value, because
// parameters are stored in the coroutine's frame, while captures would vanish with the lambda at
// the end of this function.
void detachWithHolder(std::shared_ptr<SyncedDevicesCubit> cubit, QCoro::Task<void>&& task, const QString& where) {
    auto keeping = [](std::shared_ptr<SyncedDevicesCubit> holder, QCoro::Task<void> running) -> QCoro::Task<void> {
        co_await std::move(running);
        holder.reset();
    };
    detach(keeping(std::move(cubit), std::move(task)), where);
}

// Runs one tap from start to end. The shared pointer is a parameter by value, so the frame itself
// keeps the cubit alive. Tapping a busy "dev-b" while "dev-a" is paired asks two questions, first
// about busy and then about the switch, before the request is sent.
QCoro::Task<void> runSyncedDeviceCardTap(QPointer<QWidget> screen, std::shared_ptr<SyncedDevicesCubit> cubit, Peer peer,
                                         SyncedDevicesProjectNameLookup projectNames) {
    if (!cubit || cubit->isClosed()) {
        co_return;
    }
    const SyncedDevicesLoaded* loaded = cubit->state().loaded();
    if (loaded == nullptr) {
        co_return;
    }
    // A copy, because the pointer leads into the cubit's state, which may be replaced during the
    // waits below.
    const SyncedDevicesLoaded state = *loaded;
    // A tap on the paired device unpairs it at once, without a question, and ends here.
    if (state.isPaired(peer.id.value())) {
        auto unpairing = cubit->unpairDevice();
        co_await std::move(unpairing);
        co_return;
    }
    if (state.isBusy(peer)) {
        auto asking = confirmBusyPair(screen, peer);
        const bool confirmed = co_await std::move(asking);
        // The screen may have closed while the question was open; a yes given to it is then
        // dropped.
        if (!confirmed || !screen) {
            co_return;
        }
    }
    // The pairing as it stands once the busy question is answered.
    const SyncedDevicesLoaded* current = cubit->isClosed() ? nullptr : cubit->state().loaded();
    // Copied anew because the pairing can change while the busy question is open. If the cubit has
    // closed or left the loaded state meanwhile, the earlier copy serves, and the check after the
    // next question stops a closed cubit.
    const SyncedDevicesLoaded now = current != nullptr ? *current : state;
    auto switching =
        confirmPairSwitch(screen, now.activeProjectId, now.pairedDeviceId, now.peers, peer, std::move(projectNames));
    const bool switchConfirmed = co_await std::move(switching);
    // The screen needs its own check, since confirmPairSwitch can answer yes without having looked
    // at it. The cubit is checked once more because it may have been closed while the dialog was
    // open.
    if (!switchConfirmed || !screen || cubit->isClosed()) {
        co_return;
    }
    auto requesting = cubit->requestPair(peer);
    co_await std::move(requesting);
}

// The header's count and the cards come from sortedPeers, while the auto-sync section looks up the
// paired name in state.peers. The cards keep the order they are given.
LoadedBodyWidget::LoadedBodyWidget(const SyncedDevicesLoaded& state, const QList<Peer>& sortedPeers,
                                   std::optional<QString> pairedDeviceId, bool syncEnabled, const DateTime& now,
                                   Actions actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(SyncedDevicesIds::kLoadedBody));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kLoadedBodyPadding, kLoadedBodyPadding, kLoadedBodyPadding, kLoadedBodyPadding);
    column->setSpacing(kLoadedSectionGap);
    m_header = new SyncedDevicesHeaderSection(static_cast<int>(sortedPeers.size()), this);
    column->addWidget(m_header);
    if (syncEnabled) {
        m_autoSync = new AutoSyncToggleSection(state.isAutoSyncEnabled, std::move(pairedDeviceId), state.peers,
                                               actions.onAutoSyncChanged, this);
        column->addWidget(m_autoSync);
    }
    if (sortedPeers.isEmpty()) {
        m_empty = new SyncedDevicesEmptyWidget(this);
        column->addWidget(m_empty);
    } else {
        auto* cards = new QVBoxLayout();
        cards->setSpacing(kCardSpacing);
        for (const Peer& peer : sortedPeers) {
            // A missing tapFor gives an empty action, which makes a card that cannot be tapped,
            // not one that fails when tapped.
            std::function<void()> tap = actions.tapFor ? actions.tapFor(peer) : std::function<void()>();
            auto* card = new SyncedDevicePairCardWidget(
                syncedDeviceCardInputs(peer, state, syncEnabled, std::move(tap)), now, this);
            m_cards.append(card);
            cards->addWidget(card);
        }
        column->addLayout(cards);
    }
    // The scroll area stretches this widget to its own height; the stretch takes up the spare room
    // so that a short list stays at the top.
    column->addStretch(1);
}

SyncedDevicesBodyComponent::SyncedDevicesBodyComponent(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QLatin1String(SyncedDevicesIds::kBody));
    // The clock has a default but the scheduler has none: without a scheduler the list works, but
    // is not rebuilt when a grace period ends.
    if (!m_dependencies.wallClock) {
        m_dependencies.wallClock = std::make_shared<SystemWallClock>();
    }
    const AppColorTokens& tokens = widgetColorTokens(parent);

    // This one is not hidden, unlike the error text, pull indicator and scroll area below, so the
    // spinner is what shows before the first render.
    m_loading = new CircularProgressIndicator(36, 3, std::nullopt, 0, this);
    m_loading->setObjectName(QLatin1String(SyncedDevicesIds::kLoading));
    m_loading->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
    m_error = new QLabel(this);
    m_error->setObjectName(QLatin1String(SyncedDevicesIds::kError));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    loadedBodyColour(m_error, tokens.textSecondary);
    m_error->hide();
    m_pullIndicator = new CircularProgressIndicator(24, 2.5, std::nullopt, 0, this);
    m_pullIndicator->setObjectName(QLatin1String(SyncedDevicesIds::kPullIndicator));
    m_pullIndicator->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
    m_pullIndicator->hide();

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QLatin1String(SyncedDevicesIds::kScroll));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control; the area scrolls to the one that takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Wheel events arrive at the viewport and not at the scroll area's parent, so the pull gesture
    // has to be watched there.
    m_scroll->viewport()->installEventFilter(this);
    m_scroll->hide();
    QPalette palette = m_scroll->viewport()->palette();
    palette.setColor(QPalette::Window, tokens.surface);
    m_scroll->viewport()->setPalette(palette);

    // Spinner, error and list each have stretch 1, but hidden widgets take no room, so the one
    // that shows fills the body. The pull indicator has no stretch and pushes the content down
    // while it is visible.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_pullIndicator, 0, Qt::AlignHCenter);
    column->addWidget(m_loading, 1, Qt::AlignCenter);
    column->addWidget(m_error, 1, Qt::AlignCenter);
    column->addWidget(m_scroll, 1);
}

SyncedDevicesBodyComponent::~SyncedDevicesBodyComponent() = default;

// Each state that differs from the last one replaces the whole list; nothing is patched in place.
// The order matters: focus is saved before the old list is taken out, and scroll and focus are
// restored after the new one is in.
void SyncedDevicesBodyComponent::render(const SyncedDevicesState& state) {
    // An equal state does nothing, which spares the list a rebuild. The grace timer has to clear
    // m_shown first to get past this.
    if (m_shown && *m_shown == state) {
        return;
    }
    m_shown = state;
    ++m_builds;
    // A waiting rebuild belongs to the state being replaced. If the new state is within a grace
    // period, a new timer is set at the end.
    m_graceTimer.cancel();
    const SyncedDevicesLoaded* loaded = state.loaded();
    // The spinner stands for everything that is neither loaded nor an error.
    m_loading->setVisible(!state.isLoaded() && state.error() == nullptr);
    m_error->setVisible(state.error() != nullptr);
    if (const SyncedDevicesError* failed = state.error()) {
        m_error->setText(failed->message);
    }
    m_scroll->setVisible(loaded != nullptr);

    // The old list goes on a later turn: the tap that changed the state may still be running in one of
    // its cards. The control that had the keyboard gets it back in the new list; until it can take it (a
    // card is disabled while its operation runs) the body holds the keyboard for it, so that it does not
    // wander to the next control of the window.
    // (Asked before the list is taken out: taking it out moves the keyboard on.)
    if (QWidget* current = m_scroll->widget()) {
        if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && current->isAncestorOf(focused)) {
            // A name is kept and not a pointer, because the widget is about to be deleted. As a
            // card's name contains the peer's id, the focus follows the device even when the sort
            // order changes.
            m_focusName = focused->objectName();
            setFocus(Qt::OtherFocusReason);
        }
    }
    // takeWidget hands ownership back, so the list has to be deleted here. setWidget alone would
    // delete the old one at once.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // Cleared before the early return, so that it does not point to the deleted list in a loading
    // or error state.
    m_loaded = nullptr;
    if (loaded == nullptr) {
        return;
    }
    const int scrolled = m_scroll->verticalScrollBar()->value();
    LoadedBodyWidget::Actions actions;
    // The callbacks live in the widgets and should not prolong the cubit's life, so they hold it
    // weakly and do nothing once it is gone.
    std::weak_ptr<SyncedDevicesCubit> weak = m_dependencies.cubit;
    actions.onAutoSyncChanged = [weak](bool enabled) {
        if (auto cubit = weak.lock(); cubit && !cubit->isClosed()) {
            detachWithHolder(cubit, cubit->toggleAutoSync(enabled), QStringLiteral("SyncedDevices.toggleAutoSync"));
        }
    };
    // The body stands for the screen, not the tapped card: a state change during a question
    // replaces the cards, but the body stays and the coroutine can go on.
    QPointer<QWidget> screen(this);
    SyncedDevicesProjectNameLookup names = m_dependencies.projectNames;
    actions.tapFor = [weak, screen, names](const Peer& peer) -> std::function<void()> {
        return [weak, screen, names, peer] {
            if (auto cubit = weak.lock()) {
                // The holder helper is not needed here, because the tap coroutine takes the shared
                // pointer as a parameter and keeps it.
                detach(runSyncedDeviceCardTap(screen, cubit, peer, names), QStringLiteral("SyncedDevices.cardTap"));
            }
        };
    };
    // Read once for the whole list, so that all cards measure the grace period from the same
    // moment.
    const DateTime now = m_dependencies.wallClock->now();
    m_loaded = new LoadedBodyWidget(*loaded, loaded->sortedPeers(), loaded->pairedDeviceId, m_dependencies.syncEnabled,
                                    now, std::move(actions));
    m_loaded->setAutoFillBackground(true);
    m_loaded->setPalette(m_scroll->viewport()->palette());
    m_scroll->setWidget(m_loaded);
    // setWidget starts the new list at the top, so the old position is put back. If the list has
    // become shorter, the scroll bar limits the value to its range.
    m_scroll->verticalScrollBar()->setValue(scrolled);
    // There are three outcomes. If the focus is no longer on the body, the name is forgotten; if
    // the control exists and can take the focus, it gets it; otherwise the name is kept and the
    // next render tries again.
    if (!m_focusName.isEmpty()) {
        auto* again = m_loaded->findChild<QWidget*>(m_focusName);
        if (QApplication::focusWidget() != this) {
            // The user moved on meanwhile.
            m_focusName.clear();
        } else if (again != nullptr && again->isEnabled() && again->focusPolicy() != Qt::NoFocus) {
            again->setFocus(Qt::OtherFocusReason);
            m_focusName.clear();
        }
    }
    scheduleGraceRebuild(*loaded);
}

// The card's status is fixed when it is built, so someone has to rebuild it at the end of the
// grace period; this plans that rebuild.
void SyncedDevicesBodyComponent::scheduleGraceRebuild(const SyncedDevicesLoaded& state) {
    // A freshly pinned device shows "paired" for a short while; the card changes when that ends even if
    // nothing else does.
    if (!state.pairedDeviceId || !state.localPinSetAt || !m_dependencies.scheduler) {
        return;
    }
    // Uses the same arithmetic and limits as the card's status function, and the two have to stay
    // in step. A pin 1200 ms old sets the timer to 3800 ms, while one of 5000 ms or more needs
    // none.
    const qint64 sinceMs = m_dependencies.wallClock->now().difference(*state.localPinSetAt).count() / 1000;
    if (sinceMs < 0 || sinceMs >= kSyncedDeviceLocalPinGraceMs) {
        return;
    }
    m_graceTimer =
        m_dependencies.scheduler->singleShot(std::chrono::milliseconds(kSyncedDeviceLocalPinGraceMs - sinceMs), [this] {
            if (m_shown) {
                // render takes a reference, so the state is copied before m_shown is emptied.
                // Emptying it makes render accept the same state again; the pin is then past its
                // grace period, so no further timer follows.
                const SyncedDevicesState shown = *m_shown;
                m_shown.reset();
                render(shown);
            }
        });
}

// Pulls made while a refresh from an earlier one runs are ignored, so refreshes do not pile up.
void SyncedDevicesBodyComponent::pullToRefresh() {
    if (m_pullRefreshing || !m_dependencies.cubit || m_dependencies.cubit->isClosed()) {
        return;
    }
    detach(runPullRefresh(), QStringLiteral("SyncedDevices.pullToRefresh"));
}

QCoro::Task<void> SyncedDevicesBodyComponent::runPullRefresh() {
    // The body can be destroyed while the refresh runs. After the wait its members may be reached
    // only through this guard, and the cubit stays alive through the local copy below.
    QPointer<SyncedDevicesBodyComponent> guard(this);
    std::shared_ptr<SyncedDevicesCubit> cubit = m_dependencies.cubit;
    m_pullRefreshing = true;
    m_pullIndicator->show();
    try {
        auto refreshing = cubit->refreshPeerList();
        // The holder stays with this frame until the refresh ends.
        co_await std::move(refreshing);
    } catch (...) {
        // The flag and indicator must be reset on failure as well, or later pulls would be ignored
        // for good.
        if (guard) {
            guard->m_pullRefreshing = false;
            guard->m_pullIndicator->hide();
        }
        // Passed on so that the failure reaches detach along with its label and is not swallowed
        // here.
        throw;
    }
    if (guard) {
        guard->m_pullRefreshing = false;
        guard->m_pullIndicator->hide();
    }
}

bool SyncedDevicesBodyComponent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Wheels report angle steps, usually 120 a notch, and some touchpads report pixels; the
        // pixels are used when the vertical angle is zero. Positive values mean scrolling up.
        const int upwards = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y();
        if (m_scroll->verticalScrollBar()->value() == m_scroll->verticalScrollBar()->minimum() && upwards > 0) {
            // Travel adds up over several events, so two notches of 120 make 240. Reaching the
            // threshold starts a refresh and the count begins again from zero.
            m_pullTravel += upwards;
            if (m_pullTravel >= kPullThreshold) {
                m_pullTravel = 0;
                pullToRefresh();
            }
        } else {
            // Scrolling down, or any wheel movement away from the top, cancels the pull, so only
            // unbroken upward travel at the top counts.
            m_pullTravel = 0;
        }
    }
    // The event is watched but not consumed, so normal scrolling goes on.
    return QWidget::eventFilter(watched, event);
}

} // namespace tovrin
