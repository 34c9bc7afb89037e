/*
 * Registers the replay services in a service locator and then replays a small batch through the
 * use case it hands out. The database, clocks, isolate runner and owner storage are registered
 * first, and ChangelogReplayDI::registerServices adds the replay services on top of them. The
 * batch goes in through ApplyChangelogBatch, and its effect is read from the same registered
 * database.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog_replay/apply_changelog_use_cases.h"
#include "core/shared/changelog_replay/changelog_replay_di.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/in_memory_owner_user_id_storage.h"
#include "support/inline_isolate_runner.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ChangelogReplayDITest, RegistersTheReplayServicesThatThenReplayABatch) {
    ServiceLocator registry;
    auto wall = std::make_shared<test::FakeWallClock>();
    registry.registerSingleton<db::Database>(std::make_shared<test::MigratedDatabase>());
    // Built on the very wall clock registered below, so services that use either of them see one
    // time source.
    registry.registerSingleton<Clock>(std::make_shared<HlcClock>(wall));
    registry.registerSingleton<WallClock>(wall);
    registry.registerSingleton<IsolateRunnerInterface>(std::make_shared<test::InlineIsolateRunner>());
    registry.registerSingleton<OwnerUserIdStorage>(std::make_shared<test::InMemoryOwnerUserIdStorage>());

    ChangelogReplayDI::registerServices(registry);
    // Pointer comparison: the repository is one shared instance, while the use case is made anew
    // for each request.
    EXPECT_EQ(registry.get<ChangelogReplayRepository>(), registry.get<ChangelogReplayRepository>());
    EXPECT_NE(registry.get<ApplyChangelogBatch>(), registry.get<ApplyChangelogBatch>());

    const QString project = test::ulid('p');
    QList<ChangelogEntry> entries;
    // Two adds for one node, one field each, with index serving both the entry id and the device's
    // local index.
    for (const auto& [index, field, value] : {std::tuple{1, QStringLiteral("name"), QStringLiteral("Pump")},
                                              std::tuple{2, QStringLiteral("type"), QStringLiteral("item")}}) {
        entries << test::ChangeRecordBuilder()
                       .id(test::numberedId('c', index))
                       .project(project)
                       .user(test::ulid('u'))
                       .device(test::ulid('d'), index)
                       .add()
                       .object(QStringLiteral("nodes"), test::ulid('n'))
                       .field(field, value)
                       .at(DateTime::utc(2026, 3, 5))
                       .entry();
    }
    const BatchReplayResult result = test::await(registry.get<ApplyChangelogBatch>()->call({entries, project}));
    // One success for two entries: the first add creates the node from both fields, and the second
    // finds its value already there.
    EXPECT_EQ(result.success, 1);
    const auto node = registry.get<db::Database>()->select(registry.get<db::Database>()->nodes());
    ASSERT_EQ(node.size(), 1u);
    EXPECT_EQ(node.front().name, QStringLiteral("Pump"));
}

} // namespace
} // namespace tovrin
