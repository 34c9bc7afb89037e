#include "core/domain/entities/peer.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/util/subscription.h"
#include "core/util/wall_clock.h"
#include "features/synced_devices/domain/entities/synced_devices_notification.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"
#include "shell/window/pair_request_app_listener.h"
#include "shell/window/pair_request_app_listener_view.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/sync_seed.h"
#include "window/whole_app_namespace_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <gtest/gtest.h>

// Pairing operations over a real network: whole applications in this test binary, one per network
// namespace (A on lan0, B on lan1, C on lan2), each on the real scheduler, clock, random source and
// preference file of its own data folder in the shared folder. A and B are seeded as two devices of one
// owner sharing a project, pinning each other for it and holding one pair key; C holds the same project
// and pins nobody. Each side resolves the paired-devices state holder for the project from its registry
// and works through it as the paired-devices screen does; what each side's stores hold is read through
// its registry. The sides meet at marks in the shared folder.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString syncedDevNsId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kSyncedDevNsA = syncedDevNsId("01jsdva");
const QString kSyncedDevNsB = syncedDevNsId("01jsdvb");
const QString kSyncedDevNsC = syncedDevNsId("01jsdvc");

test::SyncSeedProject syncedDevNsProject() {
    return {syncedDevNsId("01jsdvw"), syncedDevNsId("01jsdvp"), u"Pump station"_s, syncedDevNsId("01jsdvm")};
}

QString syncedDevNsDatabaseOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u"/velk_db.sqlite"_s;
}

// A makes the project ten minutes ago; B's database (and C's, when there is a C) is a copy of A's. A and
// B pin each other for the project and share its key. Runs before any application starts.
void syncedDevNsSeed(bool withC) {
    const test::SyncSeedProject project = syncedDevNsProject();
    {
        test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncedDevNsA, project);
        a.setClockOffset(-10min);
        a.writeIdentity();
        a.createOwnerAndProject();
        a.close();
    }
    QStringList copies{u"b"_s};
    if (withC) {
        copies << u"c"_s;
    }
    for (const QString& letter : copies) {
        ASSERT_TRUE(QDir().mkpath(test::netnsDeviceFolder(letter)));
        ASSERT_TRUE(test::copyClosedDatabase(syncedDevNsDatabaseOf(u"a"_s), syncedDevNsDatabaseOf(letter)));
    }
    const DateTime baseline = SystemWallClock().now().add(-5min);
    const QByteArray key("tovrin-synced-devices-lines-key-0123456789");
    {
        test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kSyncedDevNsB, project);
        b.writeIdentity();
        b.pinPeer(kSyncedDevNsA);
        b.storePairKey(kSyncedDevNsA, key);
        b.setProjectBaseline(baseline);
    }
    if (withC) {
        test::SyncSeedFolder c(test::netnsDeviceFolder(u"c"_s), kSyncedDevNsC, project);
        c.writeIdentity();
    }
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kSyncedDevNsA, project);
    a.pinPeer(kSyncedDevNsB);
    a.storePairKey(kSyncedDevNsB, key);
    a.setProjectBaseline(baseline);
}

std::string syncedDevNsTails(bool withC) {
    QString text;
    QStringList letters{u"a"_s, u"b"_s};
    if (withC) {
        letters << u"c"_s;
    }
    for (const QString& letter : letters) {
        text += u"--- "_s + letter.toUpper() + u" ---\n"_s +
                test::AppProcess(QString(), test::netnsDeviceFolder(letter)).tail(50) + u'\n';
    }
    return text.toStdString();
}

// The hex SHA-256 of a key, for telling the other side which key is held without writing the key down.
QString syncedDevNsKeyDigest(const QByteArray& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

class SyncedDevicesNamespaceTest : public WholeAppNamespaceFixture {
protected:
    void TearDown() override {
        if (holder) {
            notices = Subscription();
            test::await(holder->close());
            holder.reset();
        }
        WholeAppNamespaceFixture::TearDown();
    }

    // The paired-devices state holder for the project, as the screen resolves and starts it.
    // Seeds the folders (C's too when asked), tells the other devices, then starts A and opens its holder.
    void startSeededA(bool withC) {
        {
            const auto seeded = qScopeGuard([] { test::netnsMarkReady(u"seeded"_s); });
            syncedDevNsSeed(withC);
        }
        ASSERT_FALSE(HasFatalFailure());
        startDevice(u"a"_s, u"Station A"_s);
        ASSERT_FALSE(HasFatalFailure());
        openHolder();
    }

    void openHolder() {
        holder = sl().get<SyncedDevicesCubit>(std::optional<QString>(syncedDevNsProject().projectId));
        ASSERT_TRUE(holder);
        notices = holder->notifications().listen(
            [this](const SyncedDevicesNotification& notification) { received << notification; });
        test::await(holder->init());
        ASSERT_TRUE(holder->state().isLoaded()) << holder->state().toString().toStdString();
    }

    const SyncedDevicesLoaded* shown() const { return holder ? holder->state().loaded() : nullptr; }

    std::optional<Peer> listed(const QString& deviceId) const {
        const SyncedDevicesLoaded* loaded = shown();
        if (loaded == nullptr) {
            return std::nullopt;
        }
        for (const Peer& peer : loaded->peers) {
            if (peer.id.value() == deviceId) {
                return peer;
            }
        }
        return std::nullopt;
    }

    // Listed, online, sharing the project and confirmed by a probe: a message to it is dialled at once.
    bool listedReachable(const QString& deviceId) const {
        const std::optional<Peer> peer = listed(deviceId);
        if (!peer || !peer->projectIds.contains(syncedDevNsProject().projectId)) {
            return false;
        }
        const QList<Peer> known = sl().get<PeerProvider>()->currentPeers();
        return std::any_of(known.cbegin(), known.cend(), [&](const Peer& candidate) {
            return candidate.id.value() == deviceId && !candidate.probeUnreachable && !candidate.pendingVerification;
        });
    }

    bool mutuallyPaired(const QString& deviceId) const {
        const std::optional<Peer> peer = listed(deviceId);
        return peer && shown()->isPaired(deviceId) && shown()->isMutuallyPaired(*peer);
    }

    static std::optional<QString> storedPin() {
        return sl().get<PinnedDeviceStorage>()->getPinnedDeviceIdForProject(syncedDevNsProject().projectId);
    }

    static std::optional<QByteArray> storedKeyFor(const QString& peerId) {
        return test::await(sl().get<SyncSessionKeyStore>()->getKey(syncedDevNsProject().projectId, peerId));
    }

    std::optional<QString> rejectionReason() const {
        for (const SyncedDevicesNotification& notification : received) {
            if (const auto* rejected = std::get_if<PairRequestRejectedNotification>(&notification)) {
                return rejected->reason;
            }
        }
        return std::nullopt;
    }

    bool revocationNoticed() const {
        return std::any_of(received.cbegin(), received.cend(), [](const SyncedDevicesNotification& notification) {
            return std::holds_alternative<PairRevokedByPeerNotification>(notification);
        });
    }

    bool awaitMark(const QString& name, std::chrono::milliseconds limit) {
        return waitUntil([&] { return test::netnsIsReady(name); }, limit);
    }

    // The visible button of the pair-request dialog with that object name, null while none is shown.
    static QAbstractButton* dialogButton(const QString& name) {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget);
                button != nullptr && button->objectName() == name && button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }

    std::shared_ptr<SyncedDevicesCubit> holder;
    Subscription notices;
    QList<SyncedDevicesNotification> received;
};

// ---- a request nobody on A listens to, then A's unpair ----

class SyncedDevicesUnpairNamespaceTest : public SyncedDevicesNamespaceTest {
protected:
    void runA();
    void runB();
};

void SyncedDevicesUnpairNamespaceTest::runA() {
    startSeededA(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return mutuallyPaired(kSyncedDevNsB) && listedReachable(kSyncedDevNsB); }, 60s))
        << "A never showed B as mutually paired\n"
        << syncedDevNsTails(false);

    // Nobody listens for requests on A: its pair-request listener lets go of the requests as it does when
    // the window closes, by going.
    auto* view = window.findChild<PairRequestAppListenerView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->listener(), nullptr);
    delete view->listener();
    test::netnsMarkReady(u"a-deaf"_s);
    ASSERT_TRUE(awaitMark(u"b-declined"_s, 60s)) << syncedDevNsTails(false);
    EXPECT_TRUE(ownLog->waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Auto-rejecting pair_request — no UI listener attached"_s &&
                   test::logValue(line, u"fromDeviceId"_s) == kSyncedDevNsB;
        },
        5s))
        << syncedDevNsTails(false);
    EXPECT_EQ(storedPin(), std::optional<QString>(kSyncedDevNsB)) << "the declined request changed A's pin";

    // A unpairs B through the holder, as the screen's tap on the paired device does.
    test::await(holder->unpairDevice());
    EXPECT_EQ(storedPin(), std::nullopt);
    EXPECT_FALSE(shown()->pairedDeviceId.has_value());
    test::netnsMarkReady(u"a-unpaired"_s);
    EXPECT_TRUE(awaitMark(u"b-unpaired"_s, 60s)) << syncedDevNsTails(false);
}

void SyncedDevicesUnpairNamespaceTest::runB() {
    ASSERT_TRUE(awaitMark(u"seeded"_s, 120s));
    startDevice(u"b"_s, u"Station B"_s);
    ASSERT_FALSE(HasFatalFailure());
    openHolder();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return mutuallyPaired(kSyncedDevNsA) && listedReachable(kSyncedDevNsA); }, 60s))
        << "B never showed A as mutually paired\n"
        << syncedDevNsTails(false);
    ASSERT_TRUE(awaitMark(u"a-deaf"_s, 90s)) << syncedDevNsTails(false);

    // B asks A to pair; nobody listens on A, which declines at once.
    const std::optional<Peer> a = listed(kSyncedDevNsA);
    ASSERT_TRUE(a.has_value());
    test::await(holder->requestPair(*a));
    EXPECT_TRUE(waitUntil([&] { return rejectionReason().has_value(); }, 20s)) << "no answer came back\n"
                                                                               << syncedDevNsTails(false);
    EXPECT_EQ(rejectionReason(), std::optional<QString>(u"no_ui_listener"_s)) << syncedDevNsTails(false);
    EXPECT_FALSE(shown()->pendingDeviceId.has_value()) << "the request is still shown as pending";
    EXPECT_EQ(storedPin(), std::optional<QString>(kSyncedDevNsA)) << "the declined request changed B's pin";
    test::netnsMarkReady(u"b-declined"_s);

    // A unpairs: B's store and holder drop the pairing within 10 s of it.
    ASSERT_TRUE(awaitMark(u"a-unpaired"_s, 60s)) << syncedDevNsTails(false);
    QElapsedTimer sinceUnpair;
    sinceUnpair.start();
    const bool unpaired = waitUntil(
        [&] { return !storedPin().has_value() && shown() != nullptr && !shown()->pairedDeviceId.has_value(); }, 30s);
    const qint64 elapsed = sinceUnpair.elapsed();
    ASSERT_TRUE(unpaired) << "B still pins " << storedPin().value_or(u"-"_s).toStdString() << "\n"
                          << syncedDevNsTails(false);
    EXPECT_LE(elapsed, 10000) << syncedDevNsTails(false);
    EXPECT_TRUE(waitUntil([&] { return revocationNoticed(); }, 5s)) << "B's holder gave no revocation notice";
    EXPECT_TRUE(ownLog->waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Received pair_revoked"_s &&
                   test::logValue(line, u"fromDeviceId"_s) == kSyncedDevNsA;
        },
        5s))
        << syncedDevNsTails(false);
    test::netnsMarkReady(u"b-unpaired"_s);
}

// B's request to A while nobody on A listens for requests comes back declined "no_ui_listener"; then A
// unpairs B and B's store and holder drop the pairing within 10 s. (Real-time mDNS between namespaces:
// one such suite runs at a time.)
TOVRIN_CTEST_RESOURCE_LOCK(SyncedDevicesUnpairNamespaceTest, test::kMdnsInNamespacesLock);
TEST_F(SyncedDevicesUnpairNamespaceTest, ARequestNobodyHearsIsDeclinedAndAnUnpairReachesThePeerWithinTenSeconds) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"b-unpaired"_s); });
        runB();
        return;
    }
    const auto finish = qScopeGuard([] {
        test::netnsMarkReady(u"a-deaf"_s);
        test::netnsMarkReady(u"a-unpaired"_s);
    });
    runA();
}

// ---- A switches the project's pairing from B to C ----

class SyncedDevicesSwitchNamespaceTest : public SyncedDevicesNamespaceTest {
protected:
    void runA();
    void runB();
    void runC();
};

void SyncedDevicesSwitchNamespaceTest::runA() {
    startSeededA(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil(
        [&] {
            return mutuallyPaired(kSyncedDevNsB) && listedReachable(kSyncedDevNsB) && listedReachable(kSyncedDevNsC);
        },
        60s))
        << "A never showed B paired and C found\n"
        << syncedDevNsTails(true);
    ASSERT_TRUE(awaitMark(u"b-ready"_s, 60s)) << syncedDevNsTails(true);
    ASSERT_TRUE(awaitMark(u"c-ready"_s, 60s)) << syncedDevNsTails(true);

    // A taps C: the request goes to C, whose user accepts; A then pins C in B's place.
    const std::optional<Peer> c = listed(kSyncedDevNsC);
    ASSERT_TRUE(c.has_value());
    test::await(holder->requestPair(*c));
    ASSERT_TRUE(waitUntil([&] { return storedPin() == kSyncedDevNsC && shown()->isPaired(kSyncedDevNsC); }, 60s))
        << "A never pinned C; A's pin is " << storedPin().value_or(u"-"_s).toStdString() << "\n"
        << syncedDevNsTails(true);
    EXPECT_FALSE(rejectionReason().has_value()) << rejectionReason().value_or(QString()).toStdString();
    test::netnsMarkReady(u"a-switched"_s);
    EXPECT_TRUE(ownLog->waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Sending pair_revoked to previous peer (local pair switch)"_s &&
                   test::logValue(line, u"previousPinnedId"_s) == kSyncedDevNsB &&
                   test::logValue(line, u"reason"_s) == u"switched"_s;
        },
        10s))
        << syncedDevNsTails(true);

    // A and C hold one key for the pair, and each shows the other as mutually paired.
    std::optional<QByteArray> key;
    ASSERT_TRUE(waitUntil(
        [&] {
            key = storedKeyFor(kSyncedDevNsC);
            return key.has_value();
        },
        10s))
        << "A holds no key for C";
    EXPECT_EQ(key->size(), 32);
    EXPECT_TRUE(awaitMark(u"c-key-"_s + syncedDevNsKeyDigest(*key), 30s)) << "C holds another key (or none)\n"
                                                                          << syncedDevNsTails(true);
    EXPECT_TRUE(waitUntil([&] { return mutuallyPaired(kSyncedDevNsC); }, 30s))
        << "A never showed C as mutually paired\n"
        << syncedDevNsTails(true);
    EXPECT_TRUE(awaitMark(u"b-unpaired"_s, 60s)) << syncedDevNsTails(true);
    EXPECT_TRUE(awaitMark(u"c-done"_s, 60s)) << syncedDevNsTails(true);
}

void SyncedDevicesSwitchNamespaceTest::runB() {
    ASSERT_TRUE(awaitMark(u"seeded"_s, 120s));
    startDevice(u"b"_s, u"Station B"_s);
    ASSERT_FALSE(HasFatalFailure());
    openHolder();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return mutuallyPaired(kSyncedDevNsA) && listedReachable(kSyncedDevNsA); }, 60s))
        << "B never showed A as mutually paired\n"
        << syncedDevNsTails(true);
    test::netnsMarkReady(u"b-ready"_s);

    // A's switch revokes B's pairing for the project: B hears "switched" and unpairs.
    ASSERT_TRUE(awaitMark(u"a-switched"_s, 120s)) << syncedDevNsTails(true);
    const bool unpaired = waitUntil(
        [&] { return !storedPin().has_value() && shown() != nullptr && !shown()->pairedDeviceId.has_value(); }, 30s);
    ASSERT_TRUE(unpaired) << "B still pins " << storedPin().value_or(u"-"_s).toStdString() << "\n"
                          << syncedDevNsTails(true);
    EXPECT_TRUE(ownLog->waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Received pair_revoked"_s &&
                   test::logValue(line, u"fromDeviceId"_s) == kSyncedDevNsA &&
                   test::logValue(line, u"projectId"_s) == syncedDevNsProject().projectId &&
                   test::logValue(line, u"reason"_s) == u"switched"_s;
        },
        5s))
        << syncedDevNsTails(true);
    EXPECT_TRUE(waitUntil([&] { return revocationNoticed(); }, 5s)) << "B's holder gave no revocation notice";
    test::netnsMarkReady(u"b-unpaired"_s);
    EXPECT_TRUE(awaitMark(u"c-done"_s, 90s));
}

void SyncedDevicesSwitchNamespaceTest::runC() {
    ASSERT_TRUE(awaitMark(u"seeded"_s, 120s));
    startDevice(u"c"_s, u"Station C"_s);
    ASSERT_FALSE(HasFatalFailure());
    openHolder();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return listedReachable(kSyncedDevNsA); }, 60s)) << "C never found A\n"
                                                                                << syncedDevNsTails(true);
    EXPECT_FALSE(storedPin().has_value());
    test::netnsMarkReady(u"c-ready"_s);

    // A's request shows the dialog; C's user accepts it.
    ASSERT_TRUE(waitUntil([] { return dialogButton(u"pairRequestAcceptButton"_s) != nullptr; }, 90s))
        << "no pair-request dialog on C\n"
        << syncedDevNsTails(true);
    test::clickInRunningLoop(dialogButton(u"pairRequestAcceptButton"_s));
    ASSERT_TRUE(waitUntil([] { return storedPin() == kSyncedDevNsA; }, 30s)) << "C never pinned A\n"
                                                                             << syncedDevNsTails(true);
    std::optional<QByteArray> key;
    ASSERT_TRUE(waitUntil(
        [&] {
            key = storedKeyFor(kSyncedDevNsA);
            return key.has_value();
        },
        10s))
        << "C holds no key for A";
    test::netnsMarkReady(u"c-key-"_s + syncedDevNsKeyDigest(*key));
    EXPECT_TRUE(waitUntil([&] { return mutuallyPaired(kSyncedDevNsA); }, 30s))
        << "C never showed A as mutually paired\n"
        << syncedDevNsTails(true);
    EXPECT_TRUE(awaitMark(u"b-unpaired"_s, 90s));
}

// A switches the project's pairing from B to C as a user does, by asking C, whose user accepts: A pins C,
// A and C hold one key, B hears the "switched" revocation and unpairs. (Real-time mDNS between
// namespaces: one such suite runs at a time.)
TOVRIN_CTEST_RESOURCE_LOCK(SyncedDevicesSwitchNamespaceTest, test::kMdnsInNamespacesLock);
TEST_F(SyncedDevicesSwitchNamespaceTest, ASwitchToCRevokesBWhichUnpairsAndCIsPinned) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    switch (side) {
    case test::NetnsSide::lan0: {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-switched"_s); });
        runA();
        return;
    }
    case test::NetnsSide::lan1: {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"b-unpaired"_s); });
        runB();
        return;
    }
    case test::NetnsSide::lan2: {
        const auto finish = qScopeGuard([] { test::netnsMarkReady(u"c-done"_s); });
        runC();
        return;
    }
    case test::NetnsSide::both:
        break;
    }
    FAIL() << "not a side of three namespaces";
}

} // namespace
} // namespace tovrin
