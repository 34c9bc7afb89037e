/*
 * Checks which updates in a batch lose to another change of the same field, where rivals may be in
 * the batch or already in the changelogs table. The lookup returns a map from each losing update's
 * id to the id of the change that beats it, and an empty map when none loses. Rank goes by second
 * first, then smaller device id, then greater local index.
 */
#include "core/shared/changelog_replay/lww_winner_lookup.h"
#include "support/change_record_builder.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kLwwProject = test::ulid('p');
const QString kObject = test::ulid('o');

// The changes built here share one project and one object, so they differ by field, time, device
// and index alone. Expected maps use the id of the built entry, because the short id passed in is
// padded.
ChangelogEntry change(const QString& id, ChangelogActionType action, const DateTime& createdAt,
                      const QString& device = QString(26, QLatin1Char('a')), qint64 localIndex = 1,
                      const QString& field = QStringLiteral("name")) {
    return test::ChangeRecordBuilder()
        .id(test::paddedId(id)) // stored rows need 26-character ids
        .project(kLwwProject)
        .user(test::ulid('u'))
        .device(device, localIndex)
        .action(action)
        .object(QStringLiteral("nodes"), kObject)
        .field(field, QStringLiteral("v"))
        .at(createdAt)
        .entry();
}

class LwwWinnerLookupTest : public ::testing::Test {
protected:
    test::MigratedDatabase database;
    LwwWinnerLookup lookup{database};

    void store(const ChangelogEntry& e) { database.insert(test::changelogRow(e)); }
};

// An exact second, so adding up to 999 ms stays inside it.
const DateTime kTen = DateTime::utc(2026, 3, 5, 10, 0, 0);

TEST_F(LwwWinnerLookupTest, WithinOneSecondTheSmallerDeviceThenTheGreaterIndexWins) {
    const QString deviceA(26, QLatin1Char('a'));
    const QString deviceB(26, QLatin1Char('b'));
    // A is stamped 100 ms and B 900 ms into the same second. By milliseconds B would win, but the
    // second is a tie and the smaller device decides. B is passed first so that batch order cannot
    // explain the result.
    const auto fromA =
        change(QStringLiteral("A"), ChangelogActionType::update, kTen.add(std::chrono::milliseconds(100)), deviceA);
    const auto fromB =
        change(QStringLiteral("B"), ChangelogActionType::update, kTen.add(std::chrono::milliseconds(900)), deviceB);
    EXPECT_EQ(lookup.supersededUpdates({fromB, fromA}), (QHash<QString, QString>{{fromB.id, fromA.id}}));

    const auto first = change(QStringLiteral("1"), ChangelogActionType::update, kTen, deviceA, 7);
    const auto second = change(QStringLiteral("2"), ChangelogActionType::update, kTen, deviceA, 8);
    EXPECT_EQ(lookup.supersededUpdates({first, second}), (QHash<QString, QString>{{first.id, second.id}}));
}

TEST_F(LwwWinnerLookupTest, StoredChangesCompeteByTheirSecond) {
    // Only 100 ms after the batch update, but in the next second, so it wins although device z
    // would lose a tie. The two spellings target_id and targetId must count as one field.
    const auto storedLater =
        change(QStringLiteral("stored-later"), ChangelogActionType::update, kTen.add(std::chrono::seconds(1)),
               QString(26, QLatin1Char('z')), 1, QStringLiteral("target_id"));
    store(storedLater);
    const auto update =
        change(QStringLiteral("batch"), ChangelogActionType::update, kTen.add(std::chrono::milliseconds(900)),
               QString(26, QLatin1Char('a')), 1, QStringLiteral("targetId"));
    EXPECT_EQ(lookup.supersededUpdates({update}), (QHash<QString, QString>{{update.id, storedLater.id}}));

    // An earlier second does not win, nor does the same change received again.
    store(change(QStringLiteral("old"), ChangelogActionType::update, kTen.subtract(std::chrono::seconds(5)),
                 QString(26, QLatin1Char('0')), 1, QStringLiteral("description")));
    const auto same = change(QStringLiteral("same"), ChangelogActionType::update, kTen, QString(26, QLatin1Char('a')),
                             3, QStringLiteral("type"));
    store(same);
    const auto describe = change(QStringLiteral("d"), ChangelogActionType::update, kTen, QString(26, QLatin1Char('a')),
                                 4, QStringLiteral("description"));
    EXPECT_TRUE(lookup.supersededUpdates({describe, same}).isEmpty());
}

// The deletion is the latest at nine seconds, but the update maps to the add at two seconds.
// Neither the add nor the deletion appears as a loser.
TEST_F(LwwWinnerLookupTest, AddsCanWinDeletesDoNotAndOnlyDeletesMeanNoQuery) {
    const auto update = change(QStringLiteral("u"), ChangelogActionType::update, kTen);
    const auto add = change(QStringLiteral("add"), ChangelogActionType::add, kTen.add(std::chrono::seconds(2)));
    const auto deletion =
        change(QStringLiteral("del"), ChangelogActionType::deletion, kTen.add(std::chrono::seconds(9)));
    EXPECT_EQ(lookup.supersededUpdates({update, add, deletion}), (QHash<QString, QString>{{update.id, add.id}}));

    database.customStatement(QStringLiteral("DROP TABLE changelogs")); // any query would now fail
    EXPECT_TRUE(lookup.supersededUpdates({deletion}).isEmpty());
}

} // namespace
} // namespace tovrin
