/*
 * Wires the state holders of one node's details to real use cases over one test database and puts
 * an InfoActionsService on top of them. Nameplate rows pass through a gated repository that counts
 * calls and can hold or fail loads; the other data holders and the store and stored helpers go
 * straight to the repository beneath it. Use cases that take an id generator share one sequence
 * and one stepping clock. Members are built from one another in declaration order, and the owner
 * user stays unloaded until a test calls loadUser().
 */
#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "core/util/completer.h"
#include "features/graph/domain/usecases/search_in_project.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/image_picker/image_picker_cubit_stack.h"
#include "features/node_info/domain/usecases/create_general_data.h"
#include "features/node_info/domain/usecases/create_media_data.h"
#include "features/node_info/domain/usecases/delete_general_data.h"
#include "features/node_info/domain/usecases/duplicate_general_data.h"
#include "features/node_info/domain/usecases/duplicate_maintenance_data.h"
#include "features/node_info/domain/usecases/duplicate_media_data.h"
#include "features/node_info/domain/usecases/duplicate_remark.h"
#include "features/node_info/domain/usecases/load_general_data.h"
#include "features/node_info/domain/usecases/load_maintenance_data.h"
#include "features/node_info/domain/usecases/load_media_data.h"
#include "features/node_info/domain/usecases/load_remarks.h"
#include "features/node_info/domain/usecases/remove_images_from_media_data.h"
#include "features/node_info/domain/usecases/update_general_data.h"
#include "features/node_info/node_info_repository_stack.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/image_selection_cubit.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/state/maintenance_data_cubit.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/state/remarks_cubit.h"
#include "features/user/domain/repositories/user_repository.h"
#include "features/user/domain/usecases/get_or_create_user.h"
#include "features/user/presentation/state/user_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/sequential_id_generator.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

namespace tovrin::test {

// The real nameplate storage, with loads that wait or fail when the test asks.
class NameplateGatedRepository final : public GeneralDataRepository {
public:
    // Shares ownership of the wrapped repository, so what passes through here lands in the same
    // storage that stack.nodeInfo reads.
    explicit NameplateGatedRepository(std::shared_ptr<GeneralDataRepository> inner) : m_inner(std::move(inner)) {}

    // Read once, as a load begins. Clearing it lets later loads through but does not free those
    // already parked; that takes releaseLoads().
    bool holdLoads = false;
    // The message of the Failure a load answers with. While it is set the inner repository is not
    // asked, and it stays set until the test resets it.
    std::optional<QString> loadFailing;
    // Counted on arrival, before the gate and the failure check: with holdLoads set and two loads
    // started, this is 2 although neither has answered.
    int loads = 0;
    int creates = 0;
    int updates = 0;
    int deletes = 0;

    // The id is taken by value, so the coroutine frame owns it and it outlives the wait at the
    // gate.
    QCoro::Task<FailureOr<QList<GeneralData>>> getGeneralDataListByNodeId(QString nodeId) override {
        ++loads;
        if (holdLoads) {
            Completer<void> gate;
            // The queue gets a copy of the completer whose future is awaited below. releaseLoads()
            // completes that copy, so this relies on copies of a Completer sharing one state.
            m_gates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        // Checked after the gate, so a test can park a load, set loadFailing while it waits, and
        // then release it into a failure.
        if (loadFailing) {
            co_return Left(Failure(*loadFailing));
        }
        auto inner = m_inner->getGeneralDataListByNodeId(nodeId);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<qint64>> createGeneralData(GeneralData generalData) override {
        // Writes are counted and passed on at once; neither holdLoads nor loadFailing affects
        // them. A write that fails in storage still counts.
        ++creates;
        auto inner = m_inner->createGeneralData(generalData);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> updateGeneralData(GeneralData generalData) override {
        ++updates;
        auto inner = m_inner->updateGeneralData(generalData);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> deleteGeneralData(QString id) override {
        ++deletes;
        auto inner = m_inner->deleteGeneralData(id);
        co_return co_await std::move(inner);
    }

    void releaseLoads() {
        // Releases in the order the loads arrived. The condition is read again at each turn, so a
        // load parked while the loop runs is released as well.
        while (!m_gates.empty()) {
            Completer<void> gate = m_gates.front();
            // Taken out of the queue before it completes, so code that runs during complete() does
            // not find this gate again.
            m_gates.pop_front();
            gate.complete();
        }
    }

private:
    std::shared_ptr<GeneralDataRepository> m_inner;
    std::deque<Completer<void>> m_gates;
};

// The stack's owner, found by its stored id.
class NameplateOwnerRepository final : public UserRepository {
public:
    explicit NameplateOwnerRepository(QString ownerId) : m_ownerId(std::move(ownerId)) {}

    QCoro::Task<FailureOr<std::optional<User>>> getFirstUser() override { co_return Right(std::optional<User>()); }
    // Echoes the asked id back in the user without comparing it with m_ownerId, so a lookup by id
    // finds someone whatever the id.
    QCoro::Task<FailureOr<std::optional<User>>> getUserById(QString userId) override {
        const DateTime time = NodeInfoStack::kSeedTime;
        co_return Right(std::optional<User>(User(userId, QStringLiteral("Someone"), QStringLiteral("nick"),
                                                 QStringLiteral("someone@example.org"), time, time)));
    }
    QCoro::Task<FailureOr<std::optional<QString>>> getOwnerCandidateUserId() override {
        co_return Right(std::optional<QString>(m_ownerId));
    }
    // Writes report success and keep nothing, so the lookups above answer the same afterwards.
    QCoro::Task<FailureOr<Unit>> createUser(User) override { co_return Right(Unit{}); }
    QCoro::Task<FailureOr<Unit>> updateUserName(QString, QString) override { co_return Right(Unit{}); }

private:
    QString m_ownerId;
};

// Acts as if the owner id had been stored before the test began. Setting another id is accepted
// and dropped, so the getter keeps giving the one from the constructor.
class NameplateOwnerId final : public OwnerUserIdStorage {
public:
    explicit NameplateOwnerId(QString ownerId) : m_ownerId(std::move(ownerId)) {}
    std::optional<QString> getOwnerUserId() const override { return m_ownerId; }
    QCoro::Task<void> setOwnerUserId(QString) override { co_return; }

private:
    QString m_ownerId;
};

class NameplateDevice final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("01hdevice00000000000000000")); }
    QString getDeviceName() override { return QStringLiteral("Bench"); }
};

// The nameplate side of a node-details screen over the real storage of one node: the holders wired to
// the real use cases, the owner user (loaded by loadUser()), and the info-actions service over them.
struct NameplateTestStack {
    // The picker's deletes free the files no row names, as the real picker's do.
    NameplateTestStack() {
        // The constructor body runs after all member initialisers, so cleaner exists here although
        // it is declared further down. The callback holds its own shared pointer to it and does
        // not depend on this.
        pickerStack.images->deleteWith = [files = cleaner](const QStringList& paths) {
            files->releaseUnreferenced(paths);
        };
    }

    // Must stay the first member: the initialisers below read its repository, database, wall clock
    // and ids, and members are initialised in declaration order and destroyed in reverse.
    NodeInfoRepositoryStack stack;
    std::shared_ptr<NameplateGatedRepository> generalRepository =
        std::make_shared<NameplateGatedRepository>(stack.nodeInfo);
    // Ids 01hplate000…0001, 01hplate000…0002, …
    std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>(QStringLiteral("01hplate"));
    // Moves one second at every reading, so rows made one after another sort by creation.
    std::shared_ptr<FakeHybridClock> clock = FakeHybridClock::stepping();

    // The only data holder that works through the gate. The use cases that make rows also take ids
    // and clock, while load and delete need just the repository.
    std::shared_ptr<GeneralDataCubit> general =
        std::make_shared<GeneralDataCubit>(std::make_shared<LoadGeneralData>(generalRepository),
                                           std::make_shared<CreateGeneralData>(generalRepository, ids, clock),
                                           std::make_shared<UpdateGeneralData>(generalRepository, clock),
                                           std::make_shared<DeleteGeneralData>(generalRepository),
                                           std::make_shared<DuplicateGeneralData>(generalRepository, ids, clock),
                                           [](const QString& userId) -> QCoro::Task<std::optional<QString>> {
                                               // For the user id "u1" the answer is "Name of u1",
                                               // so the text shows which id was looked up.
                                               co_return QStringLiteral("Name of ") + userId;
                                           });
    // Reads stack.nodeInfo directly, so holding or failing the nameplate loads leaves this holder
    // alone. Its duplicates draw on the shared id sequence, so the number a copy gets depends on
    // what was made before it.
    std::shared_ptr<MaintenanceDataCubit> maintenance =
        std::make_shared<MaintenanceDataCubit>(std::make_shared<LoadMaintenanceData>(stack.nodeInfo),
                                               std::make_shared<DuplicateMaintenanceData>(stack.nodeInfo, ids, clock));
    std::shared_ptr<RemarksCubit> remarks = std::make_shared<RemarksCubit>(
        std::make_shared<LoadRemarks>(stack.nodeInfo), std::make_shared<DuplicateRemark>(stack.nodeInfo, ids, clock));
    // A storage folder of its own, resolved at once, for the node's photos.
    QString storageFolder = makeTestSubdir(QStringLiteral("nameplate-storage"));
    std::shared_ptr<ImageStorageService> storage = [folder = storageFolder] {
        auto storageService =
            std::make_shared<ImageStorageService>([folder]() -> QCoro::Task<QString> { co_return folder; });
        // Awaited inside the initialiser, so the cleaner and the media holder below receive a
        // storage that has finished initialising.
        await(storageService->initialize());
        return storageService;
    }();
    // Frees the files of deleted rows that no row names, as the application does.
    std::shared_ptr<StoredFileCleaner> cleaner = [this] {
        // Reads storage through this, which is valid because storage is declared above; moving
        // cleaner before it would pass on a pointer not yet initialised.
        auto attached = std::make_shared<StoredFileCleaner>(stack.database, storage, stack.wall,
                                                            std::make_shared<InlineIsolateRunner>());
        attached->attachToDatabase();
        return attached;
    }();
    std::shared_ptr<MediaDataCubit> media = std::make_shared<MediaDataCubit>(
        std::make_shared<CreateMediaData>(stack.nodeInfo, ids, clock),
        std::make_shared<DuplicateMediaData>(stack.nodeInfo, ids, clock), storage,
        std::make_shared<LoadMediaData>(stack.nodeInfo), std::make_shared<RemoveImagesFromMediaData>(stack.nodeInfo));
    // The picker over fake image files: picks answer what a test queues, saves hand the files back.
    ImagePickerCubitStack pickerStack;
    std::shared_ptr<ImagePickerCubit> picker = pickerStack.makeCubit();
    std::shared_ptr<ImageSelectionCubit> selection = std::make_shared<ImageSelectionCubit>();
    // Fills the search slot of the service. Its dependency is null, so nothing in this stack backs
    // a real search.
    std::shared_ptr<SearchCubit> search = std::make_shared<SearchCubit>(nullptr);
    // The repository and the id storage both get stack.owner, so the two sources agree on who the
    // owner is. Nothing is loaded here.
    std::shared_ptr<UserCubit> user = std::make_shared<UserCubit>(std::make_shared<GetOrCreateUser>(
        std::make_shared<NameplateOwnerRepository>(stack.owner), ids, clock,
        std::make_shared<NameplateOwnerId>(stack.owner), std::make_shared<NameplateDevice>()));

    // Stays last, since it takes all the holders above. Calling storedNode() in an initialiser
    // works because that method reads only stack, which is already built.
    std::shared_ptr<InfoActionsService> service = std::make_shared<InfoActionsService>(
        general, maintenance, remarks, media, picker, selection, search, user, storedNode());

    // Builds the node from the stack's ids and constants without reading the database, so each
    // call gives an equal value.
    Node storedNode() const {
        const DateTime time = NodeInfoStack::kSeedTime;
        return Node(NodeId(stack.node), NodeName(QStringLiteral("Pump")), stack.owner, stack.project, NodeType::item,
                    NodeNumber(QStringLiteral("1")), std::nullopt, time, time, {});
    }

    void loadUser() { await(user->getOrCreateUser()); }

    // A stored row of the node, created `secondsAfterSeed` after the seed time.
    GeneralData storeRow(const QString& stem, const QString& key, const QString& value, qint64 sortOrder,
                         int secondsAfterSeed = 0) {
        // Serves as both creation and update time: an offset of 5 gives seed + 5 s for both. Rows
        // left at the default offset share one time, so pass different offsets where creation
        // order matters.
        const DateTime time = NodeInfoStack::kSeedTime.add(std::chrono::seconds(secondsAfterSeed));
        const GeneralData row(paddedId(stem), stack.owner, stack.node, key, value, sortOrder, time, time);
        // Written past the gate, so creates does not move. A failed write marks the test as failed
        // but the row is still returned.
        EXPECT_TRUE(await(stack.nodeInfo->createGeneralData(row)).isRight());
        return row;
    }

    // The node's rows as stored, in their order.
    QList<GeneralData> storedRows() {
        // Also past the gate: it works while loads are held and leaves loads unchanged. A failed
        // read gives an empty list, just like a node without rows.
        const auto rows = await(stack.nodeInfo->getGeneralDataListByNodeId(stack.node));
        return rows.isRight() ? rows.right() : QList<GeneralData>();
    }

    // A file of that size in the images folder of the storage folder; its absolute path.
    QString storePhotoFile(const QString& name, qint64 size) const {
        const QString folder = QDir(storageFolder).filePath(QStringLiteral("images"));
        // Creates missing parent folders too and succeeds if the folder is already there, so
        // several photos can be stored in turn.
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the length without writing content: a size of 2048 gives a 2048-byte file that is
        // no real image. Opening with WriteOnly has already emptied a file of the same name.
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    // A stored media item of the node holding one image per stored path, ids made from the stem.
    MediaData storeMedia(const QString& stem, const QStringList& storedPaths, int secondsAfterSeed = 0) {
        const DateTime time = NodeInfoStack::kSeedTime.add(std::chrono::seconds(secondsAfterSeed));
        QList<Image> images;
        for (int index = 0; index < storedPaths.size(); ++index) {
            // For the stem "m" and two paths the image ids come from "mi0" and "mi1", and the
            // item's from "m". Paths are recorded as given; the files themselves come from
            // storePhotoFile().
            images.append(Image(paddedId(stem + QStringLiteral("i") + QString::number(index)), storedPaths.at(index),
                                std::nullopt, time, time));
        }
        const MediaData item(paddedId(stem), stack.owner, stack.node, QStringLiteral("Photos"), time, time, images);
        EXPECT_TRUE(await(stack.nodeInfo->createMediaData(item)).isRight());
        return item;
    }

    QList<MediaData> storedMedia() {
        const auto items = await(stack.nodeInfo->getMediaDataListByNodeId(stack.node));
        return items.isRight() ? items.right() : QList<MediaData>();
    }

    // Loads the photos and lets the loaded state arrive.
    void loadPhotos() {
        // Awaiting ends the load, but state changes may still be queued in the event loop, hence
        // the drain before a test looks at them.
        await(media->loadData(stack.node));
        drainEventLoop();
    }

    // Loads the nameplate rows and lets the loaded state arrive.
    void loadNameplate() {
        // Goes through the gated repository, so it counts in loads and obeys loadFailing. With
        // holdLoads set, the load waits for releaseLoads().
        await(general->loadData(stack.node));
        drainEventLoop();
    }
};

} // namespace tovrin::test
