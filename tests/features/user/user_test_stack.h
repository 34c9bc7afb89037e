/*
 * Builds the owner-user module for tests, from fake time and device up to the cubit, on a migrated
 * in-memory database. A load runs from the cubit through the use case to the repository, the data
 * source and the query and write operations, while the owner id goes to the preferences. Change
 * records take a side path: the recorder asks a context provider, which looks back at the cubit
 * and the open project. Members are initialized in the order of their declaration, and later ones
 * use earlier ones, so they cannot be reordered freely.
 */
#pragma once

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/user/data/datasources/user_datasource_impl.h"
#include "features/user/data/factories/default_user_changelog_recorder_factory.h"
#include "features/user/data/factories/default_user_operations_factory.h"
#include "features/user/data/repositories/user_repository_impl.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "features/user/domain/usecases/get_or_create_user.h"
#include "features/user/presentation/state/user_cubit.h"
#include "support/change_record_builder.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/migrated_database.h"
#include "support/sequential_id_generator.h"

#include <ostream>
#include <stdexcept>

namespace tovrin {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; otherwise failed comparisons would not print the user's text.
inline void PrintTo(const User& user, std::ostream* os) {
    *os << user.toString().toStdString();
}

inline void PrintTo(const UserState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}

namespace test {

// Ids of the users and projects the tests write by hand: 26 characters like every row id.
inline QString userId(char c) {
    // Seven characters of prefix and 19 repeats make 26, so userId('a') is 01huser followed by 19
    // times a.
    return QStringLiteral("01huser") + QString(19, QLatin1Char(c));
}
inline QString projectId(char c) {
    return QStringLiteral("01hproj") + QString(19, QLatin1Char(c));
}
// Used by both the fake device and the change record context, so the two agree on the device.
inline const QString kDeviceId = QStringLiteral("01hdevice00000000000000000");

// The device's name as the test sets it; getDeviceName throws when told to.
class FakeDeviceIdentityService final : public DeviceIdentityService {
public:
    QString deviceName = QStringLiteral("Workbench-7");
    // Checked before the name is returned, so it wins over whatever deviceName holds.
    bool throwOnName = false;

    DeviceId getDeviceId() override { return DeviceId(kDeviceId); }
    QString getDeviceName() override {
        if (throwOnName) {
            throw std::runtime_error("hostname lookup failed");
        }
        return deviceName;
    }
};

// The whole owner-user module over an in-memory database, wired like the registry wires it. Change
// records take their user from the stack's UserCubit and their project from `openProject`.
struct UserStack {
    std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
    std::shared_ptr<db::Database> database = std::make_shared<MigratedDatabase>();
    std::shared_ptr<ChangelogRepositoryImpl> changelogs = std::make_shared<ChangelogRepositoryImpl>(
        *database, std::make_shared<UlidGenerator>(wall, std::make_shared<FakeSecureRandom>()),
        std::make_shared<HlcClock>(wall), std::make_shared<LocalIndexProvider>(*database),
        std::make_shared<Sha256HashGenerator>());
    // Empty until a test sets it. It is read at the moment a record is made, so it can be set or
    // reset after the stack is built.
    std::optional<QString> openProject;
    // Null while the members below are built and filled in the constructor body, because the cubit
    // needs the repository, which in turn depends on the provider that reads the cubit.
    std::shared_ptr<UserCubit> cubit;
    std::shared_ptr<ProductionChangelogContextProvider> contextProvider =
        std::make_shared<ProductionChangelogContextProvider>(
            ProductionChangelogContextProvider::Sources{[this] { return cubit ? cubit->loadedUserId() : std::nullopt; },
                                                        [this] { return openProject; }, [] { return kDeviceId; }});
    std::shared_ptr<UserChangelogRecorder> recorder = DefaultUserChangelogRecorderFactory().create(
        contextProvider, std::make_shared<RecordInsertChangelog>(changelogs),
        std::make_shared<RecordUpdateChangelog>(changelogs));
    // The operations share the fake time, which lets a test fix the update time a rename writes.
    UserOperations operations = DefaultUserOperationsFactory(wall).createAll(recorder, database);
    std::shared_ptr<UserRepositoryImpl> repository = std::make_shared<UserRepositoryImpl>(
        std::make_shared<UserDatasourceImpl>(operations.queries, operations.writes));
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<OwnerUserIdStorageImpl> ownerStorage = std::make_shared<OwnerUserIdStorageImpl>(preferences);
    std::shared_ptr<FakeDeviceIdentityService> device = std::make_shared<FakeDeviceIdentityService>();
    // A separate object from the one inside the changelog repository, though both run on the same
    // fake time.
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);

    UserStack() {
        // New owners get ids with this prefix, which cannot be mistaken for the hand-written ones
        // from userId.
        cubit = std::make_shared<UserCubit>(std::make_shared<GetOrCreateUser>(
            repository, std::make_shared<SequentialIdGenerator>(QStringLiteral("01hnew")), clock, ownerStorage,
            device));
    }

    std::optional<QString> storedOwnerId() const {
        // Reads the preference itself and bypasses the storage class, so the tests see what was
        // really written.
        return preferences->getString(QString::fromLatin1(OwnerUserIdStorageImpl::kOwnerUserIdKey));
    }

    // A users row created `secondsAfterStart` after 2024-01-01T00:00:00Z.
    void insertUser(char id, const QString& name, int secondsAfterStart) {
        // With 90 seconds the row is created at 2024-01-01T00:01:30Z; smaller numbers mean older
        // users.
        const DateTime created = DateTime::utc(2024).add(std::chrono::seconds(secondsAfterStart));
        // Goes straight to the database and past the write operations, so no change record or log
        // entry of theirs arises. The creation time also serves as the update time.
        database->insert(db::UsersCompanion::insert(userId(id), name, QStringLiteral("nick"),
                                                    QStringLiteral("someone@example.org"), created, created));
    }

    void insertProject(char id, char owner) {
        // The same time for each project, so only the number of projects per owner can make a
        // difference.
        const DateTime created = DateTime::utc(2024, 6);
        database->insert(
            db::ProjectsCompanion::insert(projectId(id), QStringLiteral("Plant"), userId(owner), created, created));
    }

    std::optional<db::User> userRow(const QString& id) {
        // Gives nullopt if no row has the id, which tests use to prove that a user was not
        // created.
        return database->selectSingleOrNull(database->users(), db::Where::eq("id", id));
    }

    // The qualification is needed: inside the struct the plain name would find this member, which
    // takes no arguments, and not the free function.
    std::vector<db::Changelog> changeRecords() { return test::changeRecords(*database); }
};

} // namespace test
} // namespace tovrin
