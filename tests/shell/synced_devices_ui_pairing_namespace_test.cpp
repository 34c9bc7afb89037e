#include "core/domain/entities/peer.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_component.h"
#include "features/synced_devices/presentation/widgets/synced_device_pair_card_widget.h"
#include "features/synced_devices/presentation/widgets/synced_devices_ids.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/sync_seed.h"
#include "support/ui_grabs.h"
#include "window/whole_app_namespace_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>

// Pairing as a new user does it, over a real network: two whole applications in this test binary, one per
// network namespace (A on lan0, B on lan1), each on the real scheduler, clock, random source and
// preference file of its own data folder in the shared folder. Both hold the same project and neither
// pins anyone or holds a key. Everything is done by pressing widgets found by object name: B opens the
// paired-devices list from the project screen and taps A, A accepts in the dialog that comes up, and a
// node renamed on A reaches B by B's sync card. The sides meet at marks in the shared folder.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString uiPairNsId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kUiPairNsA = uiPairNsId("01juipa");
const QString kUiPairNsB = uiPairNsId("01juipb");
const QString kUiPairNsPump = uiPairNsId("01juipn1");

test::SyncSeedProject uiPairNsProject() {
    return {uiPairNsId("01juipw"), uiPairNsId("01juipp"), u"Pump station"_s, uiPairNsId("01juipm")};
}

// A makes the project with a node ten minutes ago and B's database is a copy of A's; the baseline lies
// five minutes back on both. No pins, no keys. Runs before either application starts.
void uiPairNsSeed() {
    const test::SyncSeedProject project = uiPairNsProject();
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kUiPairNsA, project);
    test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kUiPairNsB, project);
    a.setClockOffset(-10min);
    a.writeIdentity();
    a.createOwnerAndProject();
    a.addNode(kUiPairNsPump, u"Pump"_s);
    a.close();
    ASSERT_TRUE(test::copyClosedDatabase(a.databasePath(), b.databasePath()));
    b.writeIdentity();
    const DateTime baseline = SystemWallClock().now().add(-5min);
    a.setProjectBaseline(baseline);
    b.setProjectBaseline(baseline);
}

std::string uiPairNsTails() {
    QString text;
    for (const QString& letter : {u"a"_s, u"b"_s}) {
        text += u"--- "_s + letter.toUpper() + u" ---\n"_s +
                test::AppProcess(QString(), test::netnsDeviceFolder(letter)).tail(50) + u'\n';
    }
    return text.toStdString();
}

QString uiPairNsKeyDigest(const QByteArray& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

// The files under the device's log folder that hold the key in any of the forms it is written in (raw,
// base64 with and without padding, base64url, hex).
QStringList uiPairNsLogFilesHolding(const QString& letter, const QByteArray& key) {
    const QList<QByteArray> forms{
        key,
        key.toBase64(),
        key.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals),
        key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
        key.toHex(),
    };
    QStringList holding;
    QDirIterator files(test::netnsDeviceFolder(letter) + u"/diagnostic_logs"_s, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            holding << path + u" (unreadable)"_s;
            continue;
        }
        const QByteArray content = file.readAll();
        if (std::any_of(forms.cbegin(), forms.cend(), [&](const QByteArray& form) { return content.contains(form); })) {
            holding << path;
        }
    }
    return holding;
}

class SyncedDevicesUiPairingNamespaceTest : public WholeAppNamespaceFixture {
protected:
    bool awaitMark(const QString& name, std::chrono::milliseconds limit) {
        return waitUntil([&] { return test::netnsIsReady(name); }, limit);
    }

    // The visible widget with that object name anywhere in the application, of the given type.
    template <typename T>
    static T* visibleNamed(const QString& name) {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* typed = qobject_cast<T*>(widget);
                typed != nullptr && widget->objectName() == name && widget->isVisible()) {
                return typed;
            }
        }
        return nullptr;
    }

    // The paired-devices screen's card of that peer, while the screen is shown.
    static SyncedDevicePairCardWidget* cardOf(const QString& peerId) {
        return visibleNamed<SyncedDevicePairCardWidget>(QLatin1String(SyncedDevicesIds::kCard) + u'.' + peerId);
    }

    // Opens the paired-devices list as a person does: the devices button of the open project screen.
    void openDevicesList() {
        QWidget* button = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                button = visibleNamed<QWidget>(u"pairedDevicesButton"_s);
                return button != nullptr;
            },
            10s))
            << "the project screen shows no devices button";
        test::clickInRunningLoop(button);
        ASSERT_TRUE(waitUntil(
            [] { return visibleNamed<QWidget>(QLatin1String(SyncedDevicesIds::kLoadedBody)) != nullptr; }, 15s))
            << "the paired-devices list never showed";
    }

    // The card of the peer, tappable, as found and reachable: a request to it is dialled at once.
    static bool offeredForPairing(const QString& peerId) {
        SyncedDevicePairCardWidget* card = cardOf(peerId);
        if (card == nullptr || !card->isTappable() || card->effectiveStatus() != PeerStatus::online ||
            !card->inputs().peer.projectIds.contains(uiPairNsProject().projectId)) {
            return false;
        }
        const QList<Peer> known = sl().get<PeerProvider>()->currentPeers();
        return std::any_of(known.cbegin(), known.cend(), [&](const Peer& candidate) {
            return candidate.id.value() == peerId && !candidate.probeUnreachable && !candidate.pendingVerification;
        });
    }

    static bool shownMutual(const QString& peerId) {
        SyncedDevicePairCardWidget* card = cardOf(peerId);
        return card != nullptr && card->inputs().isPaired && card->inputs().isMutuallyPaired &&
               card->effectiveStatus() == PeerStatus::paired;
    }

    static std::optional<QString> storedPin() {
        return sl().get<PinnedDeviceStorage>()->getPinnedDeviceIdForProject(uiPairNsProject().projectId);
    }

    static std::optional<QByteArray> storedKeyFor(const QString& peerId) {
        return test::await(sl().get<SyncSessionKeyStore>()->getKey(uiPairNsProject().projectId, peerId));
    }

    // Both lists show the pair as mutual, and this side's key (its digest marked for the other side) is
    // the other side's and in none of this side's log files.
    void checkPaired(const QString& letter, const QString& peerId, const QString& otherLetter) {
        ASSERT_TRUE(waitUntil([&] { return storedPin() == peerId; }, 30s))
            << letter.toStdString() << " never pinned its peer\n"
            << uiPairNsTails();
        std::optional<QByteArray> key;
        ASSERT_TRUE(waitUntil(
            [&] {
                key = storedKeyFor(peerId);
                return key.has_value();
            },
            10s))
            << letter.toStdString() << " holds no key for its peer";
        EXPECT_EQ(key->size(), 32);
        test::netnsMarkReady(letter + u"-key-"_s + uiPairNsKeyDigest(*key));
        EXPECT_TRUE(waitUntil([&] { return shownMutual(peerId); }, 30s))
            << letter.toStdString() << "'s list never showed the pair as mutual\n"
            << uiPairNsTails();
        test::saveGrab(&window, u"synced_devices_ui_pairing_"_s + letter + u"_mutual"_s);
        EXPECT_TRUE(awaitMark(otherLetter + u"-key-"_s + uiPairNsKeyDigest(*key), 30s))
            << otherLetter.toStdString() << " holds another key (or none)\n"
            << uiPairNsTails();
        EXPECT_EQ(uiPairNsLogFilesHolding(letter, *key).join(u", "_s), QString())
            << "log files of " << letter.toStdString() << " hold the key";
    }

    void runA();
    void runB();
};

// A's side: opens its list, accepts B's request in the dialog, then renames a node once B is back on its
// project screen.
void SyncedDevicesUiPairingNamespaceTest::runA() {
    {
        const auto seeded = qScopeGuard([] { test::netnsMarkReady(u"seeded"_s); });
        uiPairNsSeed();
    }
    ASSERT_FALSE(HasFatalFailure());
    startDevice(u"a"_s, u"Station A"_s);
    ASSERT_FALSE(HasFatalFailure());
    openProject(uiPairNsProject().projectName);
    ASSERT_FALSE(HasFatalFailure());
    openDevicesList();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(storedPin().has_value());

    // B's tap brings up the dialog; A's user accepts.
    QAbstractButton* accept = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            accept = visibleNamed<QAbstractButton>(u"pairRequestAcceptButton"_s);
            return accept != nullptr;
        },
        60s))
        << "no pair-request dialog on A\n"
        << uiPairNsTails();
    test::saveGrab(&window, u"synced_devices_ui_pairing_a_dialog"_s);
    test::clickInRunningLoop(accept);
    checkPaired(u"a"_s, kUiPairNsB, u"b"_s);
    test::netnsMarkReady(u"a-paired"_s);

    // B goes back to its project screen; the rename's count refresh (throttled to one every 3 s) then
    // goes to B at once.
    ASSERT_TRUE(awaitMark(u"b-steady"_s, 60s)) << uiPairNsTails();
    keepRunning(3500ms);
    EXPECT_EQ(test::await(renameNode(uiPairNsProject().projectId, kUiPairNsPump, u"Pump (renamed on A)"_s)), QString());
    test::netnsMarkReady(u"a-renamed"_s);
    EXPECT_TRUE(awaitMark(u"b-done"_s, 60s)) << uiPairNsTails();
}

// B's side: opens the list from the project screen, taps A, sees the pair mutual, goes back and brings
// A's rename by its card.
void SyncedDevicesUiPairingNamespaceTest::runB() {
    ASSERT_TRUE(awaitMark(u"seeded"_s, 60s));
    startDevice(u"b"_s, u"Station B"_s);
    ASSERT_FALSE(HasFatalFailure());
    openProject(uiPairNsProject().projectName);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return treeShows(kUiPairNsPump, u"Pump"_s); }, 15s))
        << "B's tree does not show the pump as it was";
    openDevicesList();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(storedPin().has_value());

    ASSERT_TRUE(waitUntil([] { return offeredForPairing(kUiPairNsA); }, 60s))
        << "B's list never offered A for pairing\n"
        << uiPairNsTails();
    test::saveGrab(&window, u"synced_devices_ui_pairing_b_found"_s);
    test::clickInRunningLoop(cardOf(kUiPairNsA));
    checkPaired(u"b"_s, kUiPairNsA, u"a"_s);
    ASSERT_TRUE(awaitMark(u"a-paired"_s, 30s)) << uiPairNsTails();

    // Back to the project screen by the list's close button.
    auto* close = visibleNamed<QAbstractButton>(QLatin1String(SyncedDevicesIds::kClose));
    ASSERT_NE(close, nullptr) << "the list shows no close button";
    test::clickInRunningLoop(close);
    ASSERT_TRUE(waitUntil([this] { return card() != nullptr && card()->isVisible(); }, 15s))
        << "the project screen never came back";
    ASSERT_TRUE(waitUntil([&] { return cardStatus() == u"upToDate"_s; }, 30s))
        << "B's card shows " << cardStatus().toStdString() << "\n"
        << uiPairNsTails();
    test::netnsMarkReady(u"b-steady"_s);

    ASSERT_TRUE(awaitMark(u"a-renamed"_s, 30s)) << uiPairNsTails();
    ASSERT_TRUE(waitUntil([&] { return cardStatus() == u"unsyncedChanges"_s; }, 20s))
        << "B's card shows " << cardStatus().toStdString() << "\n"
        << uiPairNsTails();
    ASSERT_TRUE(treeShows(kUiPairNsPump, u"Pump"_s)) << "the rename reached B before its card was tapped";
    ASSERT_TRUE(pressOnCard(u"syncNow"_s)) << "no sync-now button on B's card";
    EXPECT_TRUE(waitUntil([&] { return treeShows(kUiPairNsPump, u"Pump (renamed on A)"_s); }, 30s))
        << "B's tree never showed A's rename\n"
        << uiPairNsTails();
    test::saveGrab(&window, u"synced_devices_ui_pairing_b_synced"_s);
    test::netnsMarkReady(u"b-done"_s);
}

// Two devices that share a project but not a pairing: on B the project screen's devices button opens the
// list and B taps A; A's dialog comes up and A accepts; both lists show the pair as mutual, both hold the
// same key and no log file of either holds it; a rename on A then reaches B by B's sync card.
// (Real-time mDNS between namespaces: one such suite runs at a time.)
TOVRIN_CTEST_RESOURCE_LOCK(SyncedDevicesUiPairingNamespaceTest, test::kMdnsInNamespacesLock);
TEST_F(SyncedDevicesUiPairingNamespaceTest, BTapsAOnItsListAAcceptsAndARenameReachesBByItsCard) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        const auto finish = qScopeGuard([] {
            test::netnsMarkReady(u"b-steady"_s);
            test::netnsMarkReady(u"b-done"_s);
        });
        runB();
        return;
    }
    const auto finish = qScopeGuard([] {
        test::netnsMarkReady(u"a-paired"_s);
        test::netnsMarkReady(u"a-renamed"_s);
    });
    runA();
}

} // namespace
} // namespace tovrin
