/*
 * Checks how stored change records are read back: in pages along a timeline, as counts, after a
 * hash or cursor, by one origin, and as vector clocks. Most tests use a fixture that writes rows
 * straight into a migrated database and then awaits the datasource's tasks; rows are compared as
 * short labels such as A3. A row's place on the timeline is its receipt time if it has one and its
 * creation time otherwise, in whole seconds, with ties settled by origin and then local index. The
 * file database test stands apart, because its counts come from a second connection that sees just
 * what is committed.
 */
#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/datasources/changelog_datasource_impl.h"
#include "features/changelog_sync/domain/vclock/sync_batch_cursor.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kSourceProject = test::ulid('p');
const QString kOtherProject = test::ulid('q');

// The arguments run from the smallest unit up: atNoon(5) is 12:00:05, atNoon(0, 59, 11) is
// 11:59:00 and atNoon(0, 0, 0) is midnight.
DateTime atNoon(int second, int minute = 0, int hour = 12) {
    return DateTime::utc(2026, 3, 5, hour, minute, second);
}

// Rows named by their origin's letter and local index ("A3"): the origin id is that letter 26 times,
// so origins sort as their letters do.
struct SourceRow {
    char origin;
    qint64 localIndex;
    DateTime createdAt;
    // Left empty for a row made on this device. When set, it decides the row's place on the
    // timeline instead of createdAt.
    std::optional<DateTime> receivedAt;
    const char* objectType = "nodes";
};

// One letter is enough to name the origin because the test ids repeat a single letter; a row of
// origin A with index 3 becomes "A3".
QString sourceLabel(const ChangelogEntry& entry) {
    return entry.originDeviceId.left(1) + QString::number(entry.localIndex);
}

QStringList sourceLabels(const QList<ChangelogEntry>& entries) {
    QStringList labels;
    for (const ChangelogEntry& entry : entries) {
        labels << sourceLabel(entry);
    }
    return labels;
}

// "A3 A9 B7" as a list.
QStringList sourceList(const char* labels) {
    // Skipping empty parts turns "" into an empty list. Without it the split would give one empty
    // string, and the cases that expect no rows would fail.
    return QString::fromLatin1(labels).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Pads the label with h to 64 characters, so A3 becomes "A3" and 62 times h. The project is not
// part of it, so a test can rebuild the hash of any stored row from its origin and index alone.
QString sourceHash(char origin, qint64 localIndex) {
    return QStringLiteral("%1%2").arg(QLatin1Char(origin)).arg(localIndex).leftJustified(64, QLatin1Char('h'));
}

class ChangelogDatasourceTest : public ::testing::Test {
protected:
    // Inserts the row directly, without going through the datasource, so a failing read cannot be
    // blamed on the datasource's own writing.
    ChangelogEntry store(const SourceRow& row, const QString& projectId = kSourceProject) {
        test::ChangeRecordBuilder builder;
        // The origin's letter is part of the id prefix, which keeps A1 and C1 from sharing an id.
        builder.id(test::numberedId(QStringLiteral("c%1").arg(QLatin1Char(row.origin)), row.localIndex))
            .project(projectId)
            .device(test::ulid(row.origin), row.localIndex)
            .object(QString::fromLatin1(row.objectType), test::ulid('n'))
            .hash(sourceHash(row.origin, row.localIndex))
            .at(row.createdAt);
        if (row.receivedAt) {
            builder.receivedAt(*row.receivedAt);
        }
        database->insert(builder.row());
        return builder.entry();
    }

    // The same-second trio B7, A9, A3 (B7 received, from a device that originated it elsewhere), one row a
    // second before, and one created an hour earlier but received a second later, of another type.
    void storeTimeline() {
        // The rows go in as B7, A9, A3, A1, C1 but belong on the timeline as A1, A3, A9, B7, C1,
        // so a read that merely followed the order of insertion would fail.
        store({'B', 7, atNoon(0, 59, 11), atNoon(5)});
        store({'A', 9, atNoon(5), std::nullopt});
        store({'A', 3, atNoon(5), std::nullopt});
        store({'A', 1, atNoon(4), std::nullopt});
        store({'C', 1, atNoon(0, 0, 11), atNoon(6), "images"});
    }

    template <typename T>
    T run(QCoro::Task<T>&& task) {
        // The parameter has a name and is therefore an lvalue here; the move is needed to hand the
        // task on, as tasks cannot be copied.
        return test::await(std::move(task));
    }

    test::LogCapture logs;
    // Must stay above the datasource: members are initialised in the order of declaration, and the
    // next one is built from this pointer.
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    ChangelogDatasourceImpl source{database};
};

TEST_F(ChangelogDatasourceTest, PagesFollowTheTimelineInWholeSecondsThenOriginThenLocalIndex) {
    storeTimeline();
    const QString a = test::ulid('A');
    const QString b = test::ulid('B');
    // Each case gives the since pair whole or not at all, and likewise the three after values.
    // Incomplete sets are the subject of the next test.
    const struct {
        const char* label;
        DateTime since;
        // Without this pair the since time is exclusive as a whole second: 12:00:05.9 is cut to
        // 12:00:05 and the trio at that second is left out. With the pair A and 3, the rows of
        // that same second that sort behind A3 are included, which adds A9 and B7.
        std::optional<QString> sinceOrigin;
        std::optional<qint64> sinceIndex;
        std::optional<DateTime> afterTime;
        std::optional<QString> afterOrigin;
        std::optional<qint64> afterIndex;
        // The first member names an origin whose rows are left out, the second the object types
        // let through. A missing type list lets any type through, while an empty list lets none
        // through.
        ChangelogFilter filter;
        const char* expected;
    } cases[] = {
        {"everything", atNoon(0), {}, {}, {}, {}, {}, {}, "A1 A3 A9 B7 C1"},
        {"strict, the fraction dropped; C1 made at 11:00 counts from its receipt",
         atNoon(5).add(std::chrono::milliseconds(900)),
         {},
         {},
         {},
         {},
         {},
         {},
         "C1"},
        {"strictly after the last second", atNoon(6), {}, {}, {}, {}, {}, {}, ""},
        {"since cursor inside the second", atNoon(5), a, 3, {}, {}, {}, {}, "A9 B7 C1"},
        {"after position within the session", atNoon(4), {}, {}, atNoon(5), a, 9, {}, "B7 C1"},
        {"the peer's own records stay with it", atNoon(0), {}, {}, {}, {}, {}, {b, {}}, "A1 A3 A9 C1"},
        {"allowed types", atNoon(0), {}, {}, {}, {}, {}, {{}, QStringList{QStringLiteral("nodes")}}, "A1 A3 A9 B7"},
        {"no allowed type", atNoon(0), {}, {}, {}, {}, {}, {{}, QStringList{}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sourceLabels(run(source.getChangelogsSince(kSourceProject, c.since, c.sinceOrigin, c.sinceIndex,
                                                             c.afterTime, c.afterOrigin, c.afterIndex, c.filter))),
                  sourceList(c.expected));
        // The count takes no after position, since it covers the whole session and not the rest of
        // it. It can equal the length of the list only where the case sets no such position.
        if (!c.afterTime) {
            EXPECT_EQ(run(source.getChangelogsCount(kSourceProject, c.since, c.sinceOrigin, c.sinceIndex, c.filter)),
                      sourceList(c.expected).size());
        }
    }
    // Same position as the since cursor case in the table, so the same three rows are due.
    EXPECT_EQ(sourceLabels(run(source.getChangelogsAfterCursor(kSourceProject, atNoon(5), a, 3, {}))),
              sourceList("A9 B7 C1"));
    // The timeline was stored under the first project, so nothing of it may turn up here.
    EXPECT_TRUE(run(source.getChangelogsSince(kOtherProject, atNoon(0), {}, {}, {}, {}, {}, {})).isEmpty());
}

TEST_F(ChangelogDatasourceTest, HalfACursorIsAnArgumentError) {
    storeTimeline();
    const QString a = test::ulid('A');
    const QString since = QStringLiteral("since cursor requires originDeviceId and localIndex together.");
    const QString compound =
        QStringLiteral("Compound cursor requires afterCreatedAt, afterOriginDeviceId, and afterLocalIndex together.");
    const struct {
        const char* label;
        // Wrapped in a function so that the error arises inside the try block below and not while
        // the table is being built.
        std::function<void()> call;
        QString message;
    } cases[] = {
        {"since index alone", [&] { run(source.getChangelogsSince(kSourceProject, atNoon(0), {}, 3, {}, {}, {}, {})); },
         since},
        {"since origin alone",
         [&] { run(source.getChangelogsSince(kSourceProject, atNoon(0), a, {}, {}, {}, {}, {})); }, since},
        {"both halves: the since error first",
         [&] { run(source.getChangelogsSince(kSourceProject, atNoon(0), a, {}, atNoon(5), {}, {}, {})); }, since},
        {"after time and origin without index",
         [&] { run(source.getChangelogsSince(kSourceProject, atNoon(0), {}, {}, atNoon(5), a, {}, {})); }, compound},
        {"count", [&] { run(source.getChangelogsCount(kSourceProject, atNoon(0), {}, 3, {})); }, since},
        {"unsynced for peer", [&] { run(source.getUnsyncedCountForPeer(a, kSourceProject, atNoon(0), 3, {})); }, since},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A plain try block is used because the message matters as well as the type: it tells
        // which of the two cursors was incomplete.
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // Nothing is awaited here, so the error has to come from the call itself. In the per-peer
    // methods the index stands before the origin, the reverse of the order in getChangelogsSince.
    EXPECT_THROW(source.watchUnsyncedCountForPeer(a, kSourceProject, atNoon(0), {}, a), ArgumentError);
    // Without a since time the pair rule does not apply.
    EXPECT_NO_THROW(source.watchUnsyncedCountForPeer(a, kSourceProject, {}, 3, {}));
}

TEST_F(ChangelogDatasourceTest, AWalkOfPagesReturnsEveryRowOnceInOrderAndAsManyAsTheCount) {
    // 250 rows over five seconds, origins interleaved, so that pages end inside a second.
    for (int i = 0; i < 250; ++i) {
        // The index falls from 1000 to 751 while i rises, so each label occurs once and rows of
        // one origin and second are stored in the reverse of their timeline order.
        store({"ABC"[i % 3], 1000 - i, atNoon(i % 5), std::nullopt});
    }
    SyncBatchCursor cursor;
    QStringList walked;
    QList<int> pageSizes;
    for (;;) {
        // Empty before the first page, which leaves the three after arguments unset together.
        // Later they are taken from the one cursor, so the set is complete and passes the compound
        // cursor check.
        const std::optional<SyncBaselineCursor> after = cursor.lastTimelineCursor();
        const QList<ChangelogEntry> page = run(source.getChangelogsSince(
            kSourceProject, atNoon(0, 0, 0), {}, {}, after ? std::optional(after->timelineTs) : std::nullopt,
            after ? std::optional(after->originDeviceId) : std::nullopt,
            after ? std::optional(after->localIndex) : std::nullopt, {}));
        // The way out of the loop is an empty page, not a short one: after the page of 50 a fourth
        // read finds nothing and ends the walk.
        if (page.isEmpty()) {
            break;
        }
        pageSizes << page.size();
        walked << sourceLabels(page);
        // Moves the position behind the rows just read. Without this step the next read would
        // return the same page and the loop would not end.
        cursor.advance(page);
    }
    // A page holds at most 100 rows, so 250 rows come as 100, 100 and 50.
    EXPECT_EQ(pageSizes, QList<int>({100, 100, 50}));
    EXPECT_EQ(walked.size(), 250);
    // Together with the size above this rules out a row that is returned twice while another is
    // missed.
    EXPECT_EQ(QSet<QString>(walked.begin(), walked.end()).size(), 250);
    QStringList sorted;
    // An order worked out by the database independently of the paging. Sorting by creation time is
    // enough because none of these rows has a receipt time and their times are whole seconds.
    const std::vector<db::Changelog> rows =
        database->select(database->changelogs(), {}, QStringLiteral("created_at, origin_device_id, local_index"));
    for (const db::Changelog& row : rows) {
        sorted << row.originDeviceId.left(1) + QString::number(row.localIndex);
    }
    EXPECT_EQ(walked, sorted);
    // The count is not cut at the page size.
    EXPECT_EQ(run(source.getChangelogsCount(kSourceProject, atNoon(0, 0, 0), {}, {}, {})), 250);
}

// A file database counts on the database worker's own connection: the same figures as the event loop's
// connection reads, and only what is committed.
TEST(ChangelogDatasourceFileTest, CountsAndVectorClocksOfAFileDatabaseAreReadOnTheWorkerAndSeeWhatIsCommitted) {
    // Declared before the objects that hold the database, so it is destroyed after them and the
    // folder is removed once they have let go of the file.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto database = std::make_shared<test::MigratedDatabase>(folder.filePath(QStringLiteral("counts.db")));
    ChangelogDatasourceImpl fileSource{database};
    // Runs the same kind of queries without the datasource and returns plain values, which serve
    // as the figures to compare with.
    ChangelogWatchQueries direct(database, AppLogger::sync());
    // The remainder keeps the second within 0 to 59; for the indexes used here, 1 to 31, the
    // second equals the index.
    const auto storeRow = [&](char origin, qint64 index, const QString& projectId) {
        test::ChangeRecordBuilder builder;
        builder.id(test::numberedId(QStringLiteral("w%1").arg(QLatin1Char(origin)), index))
            .project(projectId)
            .device(test::ulid(origin), index)
            .object(QStringLiteral("nodes"), test::ulid('n'))
            .hash(sourceHash(origin, index))
            .at(atNoon(static_cast<int>(index % 60)));
        database->insert(builder.row());
    };
    // Even numbers go to A and odd ones to B, so A ends at 30 and B at 29. These are the maxima
    // expected in the vector clock below.
    for (int i = 1; i <= 30; ++i) {
        storeRow("AB"[i % 2], i, kSourceProject);
    }
    // Must not show in any figure of the first project.
    storeRow('C', 1, kOtherProject);

    EXPECT_EQ(test::await(fileSource.getChangelogsCount(kSourceProject, atNoon(0, 0, 0), {}, {}, {})), 30);
    // A10 lies at second 10, and the rows numbered 11 to 30 come after it, whichever origin they
    // have: 20 rows.
    EXPECT_EQ(test::await(fileSource.getChangelogsCountAfterHash(kSourceProject, sourceHash('A', 10), {})), 20);
    EXPECT_EQ(test::await(fileSource.getUnsyncedCount(kSourceProject)), direct.getUnsyncedCount(kSourceProject));
    EXPECT_EQ(test::await(fileSource.getLogicalActionCount(kSourceProject)),
              direct.getLogicalActionCount(kSourceProject));

    const SyncVclock committed{{test::ulid('A'), 30}, {test::ulid('B'), 29}};
    const QStringList projects{kSourceProject};
    EXPECT_EQ(test::await(fileSource.getLocalMaxIndexVclockPerProject(projects)),
              (std::map<QString, SyncVclock>{{kSourceProject, committed}}));

    // A row the event loop's connection has not committed yet is not seen by the worker.
    database->transaction([&] {
        storeRow('A', 31, kSourceProject);
        // The read is awaited while the write transaction is still open, so it must be able to
        // finish without waiting for the commit. It still counts 30, and A stays at 30 in the
        // clock.
        EXPECT_EQ(test::await(fileSource.getChangelogsCount(kSourceProject, atNoon(0, 0, 0), {}, {}, {})), 30);
        EXPECT_EQ(test::await(fileSource.getLocalMaxIndexVclockPerProject(projects)),
                  (std::map<QString, SyncVclock>{{kSourceProject, committed}}));
    });
    // The same calls after the commit now include A31.
    EXPECT_EQ(test::await(fileSource.getChangelogsCount(kSourceProject, atNoon(0, 0, 0), {}, {}, {})), 31);
    EXPECT_EQ(test::await(fileSource.getLocalMaxIndexVclockPerProject(projects)).at(kSourceProject).at(test::ulid('A')),
              31);
}

TEST_F(ChangelogDatasourceTest, AResumeHashContinuesAfterItsRecordAndAnUnknownOneGivesNothing) {
    storeTimeline();
    // Lies at a second the first project also uses, so that only the project can keep it out of
    // the results.
    store({'D', 1, atNoon(5), std::nullopt}, kOtherProject);
    EXPECT_EQ(sourceLabels(run(source.getChangelogsAfterHash(kSourceProject, sourceHash('A', 3), {}))),
              sourceList("A9 B7 C1"));
    // Counts what the list above holds: A9, B7 and C1.
    EXPECT_EQ(run(source.getChangelogsCountAfterHash(kSourceProject, sourceHash('A', 3), {})), 3);
    // B7's position is its receipt, not its creation an hour before.
    EXPECT_EQ(sourceLabels(run(source.getChangelogsAfterHash(kSourceProject, sourceHash('B', 7), {}))),
              sourceList("C1"));
    const std::optional<ChangelogEntry> found = run(source.getEntryByHash(kSourceProject, sourceHash('A', 9)));
    ASSERT_TRUE(found);
    EXPECT_EQ(sourceLabel(*found), QStringLiteral("A9"));

    // A hash of another project.
    EXPECT_TRUE(run(source.getChangelogsAfterHash(kSourceProject, sourceHash('D', 1), {})).isEmpty());
    EXPECT_EQ(run(source.getChangelogsCountAfterHash(kSourceProject, sourceHash('D', 1), {})), 0);
    EXPECT_FALSE(run(source.getEntryByHash(kSourceProject, sourceHash('D', 1))));
    // The list call and the count call each log their own text. One hit here, although the count's
    // longer message starts with the same words, means that the whole message is compared.
    const auto pageWarning = logs.withMessage(QStringLiteral("Resume hash not found in database"));
    // Stops the test if nothing was logged, because front() on an empty list would be undefined.
    ASSERT_EQ(pageWarning.size(), 1);
    EXPECT_EQ(pageWarning.front().level, LogLevel::warning);
    EXPECT_EQ(pageWarning.front().data->value("afterHash", ""), sourceHash('D', 1).toStdString());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Resume hash not found in database (count)")).size(), 1);
}

TEST_F(ChangelogDatasourceTest, BackfillReadsOneOriginAboveAnIndexAndMaximaBuildTheVectorClock) {
    for (int index = 38; index <= 50; ++index) {
        // Index 43 is the one row of another type; it lies inside the range read below so that the
        // type filter has something to drop.
        store({'A', index, atNoon(index % 60), std::nullopt, index == 43 ? "images" : "nodes"});
    }
    store({'B', 2, atNoon(1), std::nullopt});
    EXPECT_EQ(
        sourceLabels(run(source.getChangelogsByOriginAfterLocalIndex(kSourceProject, test::ulid('A'), 40, 5, {}))),
        sourceList("A41 A42 A43 A44 A45"));
    // The filter applies before the limit: A43 is passed over and A46 moves up, so the page still
    // has five rows.
    EXPECT_EQ(sourceLabels(run(source.getChangelogsByOriginAfterLocalIndex(kSourceProject, test::ulid('A'), 40, 5,
                                                                           QStringList{QStringLiteral("nodes")}))),
              sourceList("A41 A42 A44 A45 A46"));

    EXPECT_TRUE(run(source.getLocalMaxIndexVclockPerProject({})).empty());
    const std::map<QString, SyncVclock> clocks =
        run(source.getLocalMaxIndexVclockPerProject({kSourceProject, kOtherProject}));
    // A project without rows has no entry at all, not an empty clock. The outer parentheses keep
    // the commas of the map from splitting the macro's arguments.
    EXPECT_EQ(clocks, (std::map<QString, SyncVclock>{{kSourceProject, {{test::ulid('A'), 50}, {test::ulid('B'), 2}}}}));
    EXPECT_TRUE(run(source.readLocalMaxIndexVclockPerProject({kOtherProject})).empty());
    // The maximum of one device alone, so A's 50 plays no part and a project where the device has
    // no rows is left out.
    EXPECT_EQ(run(source.getLocalMaxIndexPerProject(test::ulid('B'), {kSourceProject, kOtherProject})),
              (std::map<QString, qint64>{{kSourceProject, 2}}));
    EXPECT_TRUE(run(source.getLocalMaxIndexPerProject(test::ulid('B'), {})).empty());

    // The latest row is A50 at 12:00:50. The time is handed back as local time, so the expected
    // value is converted as well.
    EXPECT_EQ(run(source.getMaxCreatedAtForProject(kSourceProject)), atNoon(50).toLocal());
    EXPECT_FALSE(run(source.getMaxCreatedAtForProject(kOtherProject)));
}

TEST_F(ChangelogDatasourceTest, ARowWithAnUnknownActionFailsTheRead) {
    storeTimeline();
    // In the stored timeline this matches A9 alone. That one row makes the whole read fail; it is
    // not skipped in favour of the other four.
    database->customUpdate(QStringLiteral("UPDATE changelogs SET action_type = 'merge' WHERE local_index = 9"));
    try {
        run(source.getChangelogsSince(kSourceProject, atNoon(0), {}, {}, {}, {}, {}, {}));
        ADD_FAILURE() << "read";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid action type: merge"));
    }
}

} // namespace
} // namespace tovrin
