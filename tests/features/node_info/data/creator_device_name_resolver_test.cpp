#include "core/infrastructure/database/database_exception.h"
#include "features/node_info/data/services/creator_device_name_resolver.h"
#include "features/node_info/node_info_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/fixed_peer_provider.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::NodeInfoStack;
using test::ulid;

using ResolverPeers = test::FixedPeerProvider;

// Starts without an owner, so a test that leaves ownerId alone skips the step that uses this
// device's name.
class ResolverOwner final : public OwnerUserIdStorage {
public:
    std::optional<QString> ownerId;
    std::optional<QString> getOwnerUserId() const override { return ownerId; }
    QCoro::Task<void> setOwnerUserId(QString userId) override {
        ownerId = std::move(userId);
        // Makes the function a coroutine, which its QCoro::Task return type needs.
        co_return;
    }
};

class ResolverDeviceIdentity final : public DeviceIdentityService {
public:
    QString name;
    // Counts the reads so a test can prove that the device name was not asked for.
    int nameReads = 0;
    DeviceId getDeviceId() override { return DeviceId(ulid('d')); }
    QString getDeviceName() override {
        ++nameReads;
        return name;
    }
};

// A stored peer device of the resolved user: its name and when it was last seen.
struct StoredPeerDevice {
    QString name;
    DateTime seenAt;
};

struct ResolverCase {
    const char* label;
    // Decides whether the resolved user or a different one is stored as owner. An owner is known
    // in both cases.
    bool isOwner;
    QString deviceName;
    QList<test::PeerSeed> peers;
    std::vector<StoredPeerDevice> peerDevices;
    std::optional<QString> userName; // the users row of the resolved id, when there is one
    std::optional<QString> expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the raw bytes of the case.
void PrintTo(const ResolverCase& value, std::ostream* os) {
    *os << value.label;
}

// The case table is built outside any fixture object, so these values live at namespace scope and
// the fixture copies them.
const QString kResolverUser = ulid('u');
const QString kResolverOtherUser = ulid('v');
const DateTime kResolverSeen = DateTime::local(2025, 6, 2, 10, 0, 0);

class CreatorDeviceNameResolverTest : public ::testing::Test {
protected:
    const QString kUser = kResolverUser;
    const QString kOtherUser = kResolverOtherUser;
    const DateTime kSeen = kResolverSeen;

    // The order of these members matters: the database is opened with the statement list, and the
    // resolver takes the database, owner and device declared before it.
    std::shared_ptr<test::NodeInfoStatements> statements = std::make_shared<test::NodeInfoStatements>();
    std::shared_ptr<db::Database> database = NodeInfoStack::openDatabase(statements);
    std::shared_ptr<ResolverPeers> peers = std::make_shared<ResolverPeers>();
    std::shared_ptr<ResolverOwner> owner = std::make_shared<ResolverOwner>();
    std::shared_ptr<ResolverDeviceIdentity> device = std::make_shared<ResolverDeviceIdentity>();
    int peerLookups = 0;
    CreatorDeviceNameResolver resolver{database,
                                       [this] {
                                           // The resolver receives a function, not a provider, so
                                           // counting its calls shows whether peers were looked up
                                           // at all.
                                           ++peerLookups;
                                           return std::static_pointer_cast<PeerProvider>(peers);
                                       },
                                       owner, device};

    // The name is the part that varies. Nickname, address and both times are fixed, as no case
    // depends on them.
    void storeUser(const QString& id, const QString& name) {
        database->insert(db::UsersCompanion::insert(id, name, QStringLiteral("nick"), QStringLiteral("a@example.org"),
                                                    kSeen, kSeen));
    }
    // The user row must be stored first. Ids count from 1 within one call, so a second call in the
    // same test would repeat them.
    void storePeerDevices(const QString& userId, const std::vector<StoredPeerDevice>& devices) {
        int n = 0;
        for (const StoredPeerDevice& stored : devices) {
            // The first time is the same for every row and the last one comes from the case, so
            // that one alone can decide which device was seen last.
            database->insert(db::PeerDevicesCompanion::insert(test::numberedId('p', ++n), userId, stored.name, kSeen,
                                                              stored.seenAt));
        }
    }
};

class CreatorDeviceNameSourcesTest : public CreatorDeviceNameResolverTest,
                                     public ::testing::WithParamInterface<ResolverCase> {};

TEST_P(CreatorDeviceNameSourcesTest, NamesTheUserFromTheFirstSourceThatHasAName) {
    const ResolverCase& c = GetParam();
    // In the non-owner cases the stored owner is another user, so the device's own name must be
    // passed over because the ids differ.
    owner->ownerId = c.isOwner ? kUser : kOtherUser;
    device->name = c.deviceName;
    peers->peers = test::peers(c.peers);
    // The peer device rows need their user; a row named after the id stands in when the case has none.
    storeUser(kUser, c.userName.value_or(kUser));
    storePeerDevices(kUser, c.peerDevices);

    EXPECT_EQ(test::await(resolver.call(kUser)), c.expected);
}

// The owner's device name is returned untrimmed, while names from peers, stored devices and users
// are trimmed. "Default User" counts as no name for a device as well as for a user. Where a case
// fills several sources, the earlier one must win: "Laptop" beats "Bench PC", and "Bench PC" beats
// "Anna". For stored devices the times are +0 h, +24 h and +1 h, with the newest in the middle, so
// neither the first nor the last inserted row can pass by accident.
INSTANTIATE_TEST_SUITE_P(
    Sources, CreatorDeviceNameSourcesTest,
    ::testing::Values(
        ResolverCase{"OwnersDeviceNameUntrimmed",
                     true,
                     QStringLiteral(" Workshop PC "),
                     {{ulid('a'), QStringLiteral("Laptop"), kResolverUser}},
                     {},
                     QStringLiteral("Anna"),
                     QStringLiteral(" Workshop PC ")},
        ResolverCase{"OwnerWithPlaceholderDeviceNameFallsToPeers",
                     true,
                     QStringLiteral("Default User"),
                     {{ulid('a'), QStringLiteral("Laptop"), kResolverUser}},
                     {},
                     std::nullopt,
                     QStringLiteral("Laptop")},
        ResolverCase{"OwnerWithEmptyDeviceNameFallsToUsers",
                     true,
                     QString(),
                     {},
                     {},
                     QStringLiteral("Anna"),
                     QStringLiteral("Anna")},
        ResolverCase{"OthersIgnoreThisDevicesName",
                     false,
                     QStringLiteral("Workshop PC"),
                     {},
                     {},
                     QStringLiteral("Anna"),
                     QStringLiteral("Anna")},
        ResolverCase{"PeerNameTrimmed",
                     false,
                     QString(),
                     {{ulid('a'), QStringLiteral("  Laptop \t"), kResolverUser}},
                     {{QStringLiteral("Bench PC"), kResolverSeen}},
                     std::nullopt,
                     QStringLiteral("Laptop")},
        ResolverCase{"BlankPeerSkippedForALaterPeerOfTheUser",
                     false,
                     QString(),
                     {{ulid('a'), QStringLiteral("   "), kResolverUser},
                      {ulid('b'), QStringLiteral("Other"), kResolverOtherUser},
                      {ulid('c'), QStringLiteral("Tablet"), kResolverUser}},
                     {},
                     std::nullopt,
                     QStringLiteral("Tablet")},
        ResolverCase{"StoredPeerDeviceWhenNoPeerIsLive",
                     false,
                     QString(),
                     {{ulid('b'), QStringLiteral("Other"), kResolverOtherUser}},
                     {{QStringLiteral(" Bench PC "), kResolverSeen}},
                     QStringLiteral("Anna"),
                     QStringLiteral("Bench PC")},
        ResolverCase{"MostRecentlySeenPeerDeviceNamesTheUser",
                     false,
                     QString(),
                     {},
                     {{QStringLiteral("Old PC"), kResolverSeen},
                      {QStringLiteral("New PC"), kResolverSeen.add(24h)},
                      {QStringLiteral("Mid PC"), kResolverSeen.add(1h)}},
                     std::nullopt,
                     QStringLiteral("New PC")},
        ResolverCase{"BlankPeerDeviceFallsToUsers",
                     false,
                     QString(),
                     {},
                     {{QStringLiteral("  "), kResolverSeen}},
                     QStringLiteral(" Anna "),
                     QStringLiteral("Anna")},
        ResolverCase{
            "PlaceholderUserNameGivesNone", false, QString(), {}, {}, QStringLiteral("Default User"), std::nullopt},
        ResolverCase{"UserNamedLikeItsIdGivesNone", false, QString(), {}, {}, kResolverUser, std::nullopt},
        ResolverCase{"BlankUserNameGivesNone", false, QString(), {}, {}, QStringLiteral("   "), std::nullopt}),
    [](const ::testing::TestParamInfo<ResolverCase>& param) { return std::string(param.param.label); });

// No owner, peer or row exists here, so running out of sources must end in nullopt and not in an
// error.
TEST_F(CreatorDeviceNameResolverTest, AnUnknownUserHasNoName) {
    EXPECT_EQ(test::await(resolver.call(kUser)), std::nullopt);
}

TEST_F(CreatorDeviceNameResolverTest, AnEmptyUserIdGivesNoneWithoutReadingAnything) {
    owner->ownerId = QString();
    // Drops what was recorded while the database was opened, so the list holds just what the call
    // below runs.
    statements->sql.clear();

    EXPECT_EQ(test::await(resolver.call(QString())), std::nullopt);

    EXPECT_TRUE(statements->sql.isEmpty());
    // Zero here means that even the function handing out the provider was not called.
    EXPECT_EQ(peerLookups, 0);
    EXPECT_EQ(device->nameReads, 0);
}

TEST_F(CreatorDeviceNameResolverTest, WithoutAPeerProviderTheTablesStillAnswer) {
    // The function returns a null provider. The resolver has to step over the live peers and go on
    // to the tables.
    CreatorDeviceNameResolver withoutDiscovery(
        database, [] { return std::shared_ptr<PeerProvider>(); }, owner, device);
    storeUser(kUser, QStringLiteral("Anna"));

    EXPECT_EQ(test::await(withoutDiscovery.call(kUser)), QStringLiteral("Anna"));
}

TEST_F(CreatorDeviceNameResolverTest, ADatabaseErrorReachesTheCaller) {
    // With no owner and no peers set, the lookup gets as far as the stored peer devices, and that
    // query now fails.
    database->customStatement(QStringLiteral("DROP TABLE peer_devices"));

    // The error must come out of the awaited task. Returning nullopt would make a broken database
    // look like a user without a name.
    EXPECT_THROW(test::await(resolver.call(kUser)), db::DatabaseException);
}

} // namespace
} // namespace tovrin
