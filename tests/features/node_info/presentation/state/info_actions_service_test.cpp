/*
 * Drives a node's info service and its nameplate holders against a test stack, then reads back the
 * holders' states and the stored rows. The usual path is a call on the service, an await of its
 * task and a drain of the event loop before anything is checked. Two tests hold the nameplate load
 * open, close the service meanwhile and only then release the load, so the order of those steps is
 * what they test. Closes are collected through the observer that CubitBase shares between holders.
 * The last test needs no stack and drives the parameter table holder alone.
 */
#include "core/presentation/state/cubit_observer.h"
#include "features/node_info/nameplate_test_stack.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_cubit.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using test::NameplateTestStack;

// Notes which holders close, in order.
class ClosingHolders final : public CubitObserver {
public:
    // Type names in the order their closes were reported. A second report for the same holder
    // would show as a second entry, and creations, changes and errors are dropped so that they
    // cannot mix in.
    QStringList closed;

    void onCreate(const QString&, const StateDescription&) override {}
    void onChange(const QString&, const StateDescription&, const StateDescription&) override {}
    void onError(const QString&, std::exception_ptr, const std::optional<QString>&) override {}
    void onClose(const QString& typeName) override { closed << typeName; }
};

class InfoActionsServiceTest : public ::testing::Test {
protected:
    // The observer is set for all holders at once, so it must not outlast its test. TearDown runs
    // before the fixture's members are destroyed, so the stack's own teardown is not reported to
    // it either.
    void TearDown() override { CubitBase::setObserver(nullptr); }

    NameplateTestStack nameplate;
};

TEST_F(InfoActionsServiceTest, InitLoadsTheNameplateMaintenanceRemarksAndPhotosOfTheNode) {
    nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Voltage"), QStringLiteral("230 V"), 0);
    test::await(nameplate.service->init());
    test::drainEventLoop();

    const auto* loaded = nameplate.general->state().as<GeneralDataLoaded>();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->dataList.size(), 1);
    EXPECT_EQ(loaded->dataList.first().key(), QStringLiteral("Voltage"));
    EXPECT_TRUE(nameplate.maintenance->state().is<MaintenanceDataLoaded>());
    EXPECT_TRUE(nameplate.remarks->state().is<RemarksLoaded>());
    EXPECT_TRUE(nameplate.media->state().is<MediaDataLoaded>());
}

TEST_F(InfoActionsServiceTest, ClosingWhileTheNameplateLoadRunsStartsNoFurtherLoad) {
    // Must be set before init() is called, or the nameplate load would run through and there would
    // be no moment to close in.
    nameplate.generalRepository->holdLoads = true;
    QCoro::Task<void> init = nameplate.service->init();
    // The task runs up to the held load without being awaited, so the loading state is already
    // there.
    ASSERT_TRUE(nameplate.general->state().is<GeneralDataLoading>());

    // The close comes while init() is suspended. Releasing the load afterwards lets init() resume
    // in a closed service, where it must stop before the maintenance data, remarks and photos.
    nameplate.service->close();
    nameplate.generalRepository->releaseLoads();
    test::await(std::move(init));
    test::drainEventLoop();

    // The one load counted is the one that was already running at the close.
    EXPECT_EQ(nameplate.generalRepository->loads, 1);
    EXPECT_TRUE(nameplate.maintenance->state().is<MaintenanceDataInitial>());
    EXPECT_TRUE(nameplate.remarks->state().is<RemarksInitial>());
    EXPECT_TRUE(nameplate.media->state().is<MediaDataInitial>());
}

TEST_F(InfoActionsServiceTest, ACloseAfterTheServiceIsGoneLeavesTheRunningLoadHarmless) {
    nameplate.generalRepository->holdLoads = true;
    QCoro::Task<void> init = nameplate.service->init();
    nameplate.service->close();
    // Destroys the service while its init() is still suspended, so the code that resumes below
    // runs without the service object.
    nameplate.service.reset();

    nameplate.generalRepository->releaseLoads();
    test::await(std::move(init));
    test::drainEventLoop();
    EXPECT_TRUE(nameplate.maintenance->state().is<MaintenanceDataInitial>());
}

TEST_F(InfoActionsServiceTest, CloseClosesEachHolderOnceInOrderAndLeavesTheUserOpen) {
    auto observer = std::make_shared<ClosingHolders>();
    CubitBase::setObserver(observer);
    // The holders' class names are known from the first turn of the event loop on.
    test::drainEventLoop();

    nameplate.service->close();
    // The second close must add no name to the list checked below.
    nameplate.service->close();

    EXPECT_EQ(observer->closed, (QStringList{QStringLiteral("GeneralDataCubit"), QStringLiteral("MaintenanceDataCubit"),
                                             QStringLiteral("RemarksCubit"), QStringLiteral("MediaDataCubit"),
                                             QStringLiteral("SearchCubit"), QStringLiteral("ImagePickerCubit"),
                                             QStringLiteral("ImageSelectionCubit")}));
    EXPECT_FALSE(nameplate.user->isClosed());
    EXPECT_TRUE(nameplate.service->isClosed());
    // A closed service loads nothing.
    test::await(nameplate.service->init());
    EXPECT_EQ(nameplate.generalRepository->loads, 0);
}

TEST_F(InfoActionsServiceTest, ADuplicateIsANewRowByTheCurrentUserAtSortOrderZero) {
    // A second user as the author of the original, so that the copy's user can be told apart from
    // the one who duplicates.
    const QString colleague = test::paddedId(QStringLiteral("colleague"));
    nameplate.stack.database->insert(db::UsersCompanion::insert(
        colleague, QStringLiteral("Colleague"), QStringLiteral("col"), QStringLiteral("colleague@example.org"),
        test::NodeInfoStack::kSeedTime, test::NodeInfoStack::kSeedTime));
    // Sort order 3 is used because a copy at 0 then shows that the order was set anew and not
    // carried over.
    const GeneralData original(test::paddedId(QStringLiteral("voltage")), colleague, nameplate.stack.node,
                               QStringLiteral("Voltage"), QStringLiteral("230 V"), 3, test::NodeInfoStack::kSeedTime,
                               test::NodeInfoStack::kSeedTime);
    ASSERT_TRUE(test::await(nameplate.stack.nodeInfo->createGeneralData(original)).isRight());
    nameplate.loadUser();

    test::await(nameplate.service->duplicateGeneralData(original));
    test::drainEventLoop();

    const QList<GeneralData> rows = nameplate.storedRows();
    ASSERT_EQ(rows.size(), 2);
    // Picks whichever row is not the original, so the test does not depend on the order in which
    // the rows are read back.
    const GeneralData& copy = rows.first().id() == original.id() ? rows.last() : rows.first();
    EXPECT_NE(copy.id(), original.id());
    EXPECT_EQ(copy.key(), QStringLiteral("Voltage"));
    EXPECT_EQ(copy.value(), QStringLiteral("230 V"));
    EXPECT_EQ(copy.userId(), nameplate.stack.owner);
    EXPECT_EQ(copy.sortOrder(), 0);
    EXPECT_EQ(copy.nodeId(), nameplate.stack.node);
}

TEST_F(InfoActionsServiceTest, WithoutALoadedUserAddingAndDuplicatingDoNothing) {
    const GeneralData row =
        nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Voltage"), QStringLiteral("230 V"), 0);
    EXPECT_EQ(nameplate.service->userId(), std::nullopt);

    test::await(nameplate.service->addGeneralData(QStringLiteral("Pump"), QStringLiteral("12 bar")));
    test::await(nameplate.service->duplicateGeneralData(row));
    test::drainEventLoop();

    EXPECT_EQ(nameplate.storedRows().size(), 1);
    // Still the initial state: the refused calls did not even start a reload.
    EXPECT_TRUE(nameplate.general->state().is<GeneralDataInitial>());
}

TEST_F(InfoActionsServiceTest, UpdateAndDeleteGoThroughTheNameplateHolderForTheNode) {
    const GeneralData row =
        nameplate.storeRow(QStringLiteral("a"), QStringLiteral("Voltage"), QStringLiteral("230 V"), 0);
    nameplate.loadUser();

    GeneralData::Changes changes;
    changes.value = QStringLiteral("400 V");
    test::await(nameplate.service->updateGeneralData(row.copyWith(changes)));
    test::drainEventLoop();
    ASSERT_EQ(nameplate.storedRows().size(), 1);
    EXPECT_EQ(nameplate.storedRows().first().value(), QStringLiteral("400 V"));

    // Passes the row as it was before the update, still with "230 V", and the stored row with "400
    // V" must go all the same.
    test::await(nameplate.service->deleteGeneralData(row));
    test::drainEventLoop();
    EXPECT_TRUE(nameplate.storedRows().isEmpty());
    const auto* loaded = nameplate.general->state().as<GeneralDataLoaded>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->dataList.isEmpty());
}

TEST(NameplateParameterTableCubitTest, RecordsWhichRowIsOpenAndEmitsOnlyChanges) {
    NameplateParameterTableCubit cubit;
    QStringList emitted;
    // Notes the state's text at each signal, so a call that changes nothing leaves no entry.
    QObject::connect(&cubit, &CubitBase::stateChanged, &cubit, [&] { emitted << cubit.state().toString(); });

    EXPECT_TRUE(cubit.state().isIdle());
    // Of the eight calls from here on, four emit. This reset finds the table idle already, and the
    // second startAdding, the second "row-1" and the last reset repeat the current state. Going
    // from "row-1" to "row-2" does emit, since the open row is part of the state.
    cubit.reset();
    cubit.startAdding();
    cubit.startAdding();
    cubit.startEditing(QStringLiteral("row-1"));
    cubit.startEditing(QStringLiteral("row-1"));
    cubit.startEditing(QStringLiteral("row-2"));
    cubit.reset();
    cubit.reset();

    EXPECT_EQ(emitted, (QStringList{QStringLiteral("NameplateParameterTableAdding()"),
                                    QStringLiteral("NameplateParameterTableEditing(row-1)"),
                                    QStringLiteral("NameplateParameterTableEditing(row-2)"),
                                    QStringLiteral("NameplateParameterTableIdle()")}));
    EXPECT_EQ(NameplateParameterTableState::editing(QStringLiteral("x")).editingId(), QStringLiteral("x"));
    EXPECT_FALSE(NameplateParameterTableState::adding() == NameplateParameterTableState::idle());
}

} // namespace
} // namespace tovrin
