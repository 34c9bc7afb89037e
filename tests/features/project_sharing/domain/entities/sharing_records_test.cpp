/*
 * Pins down the small value types of the sharing protocol: rejection codes, table names, table
 * chunks, progress and events. The codes and table names are compared with literal lists, so a
 * rename or a changed order fails here. Chunks are tested hardest, since they are read from
 * received payloads: they must round-trip, may share the payload's memory, and have to be refused
 * with FormatException when a table, row count, index or type does not fit.
 */
#include "core/error/exceptions.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"
#include "features/project_sharing/domain/entities/db_sync_progress.h"
#include "features/project_sharing/domain/entities/export_table.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/join_rejection_reason.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Rows with the ids n0 up to n(count - 1), so the checksum of 100 rows is "100:n0:n99". A count of
// 0 gives an empty array, not null.
Json recordRows(int count) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        rows.push_back(Json{{"id", QStringLiteral("n%1").arg(i)}, {"name", "x"}});
    }
    return rows;
}

TEST(JoinRejectionReasonTest, CodesReadBackAndAnythingElseIsUnknown) {
    const char* codes[] = {"access_denied",     "invalid_code",   "expired", "schema_mismatch",
                           "project_not_found", "owner_rejected", "busy",    "unknown"};
    ASSERT_EQ(JoinRejectionReason::all().size(), 8U);
    // Checks both directions at each position: the reason gives its code, and the code gives back
    // the same reason.
    for (std::size_t i = 0; i < JoinRejectionReason::all().size(); ++i) {
        EXPECT_EQ(JoinRejectionReason::all()[i].code(), QString::fromLatin1(codes[i]));
        EXPECT_EQ(JoinRejectionReason::fromCode(QString::fromLatin1(codes[i])), JoinRejectionReason::all()[i]);
    }
    EXPECT_EQ(JoinRejectionReason::fromCode(QStringLiteral("busy")), JoinRejectionReason::busy);
    // Codes are matched by exact case. A code that is not recognised, or none at all, becomes
    // unknown instead of an error, so a reader still gets a usable reason.
    EXPECT_EQ(JoinRejectionReason::fromCode(QStringLiteral("BUSY")), JoinRejectionReason::unknown);
    EXPECT_EQ(JoinRejectionReason::fromCode(QStringLiteral("nope")), JoinRejectionReason::unknown);
    EXPECT_EQ(JoinRejectionReason::fromCode(QString()), JoinRejectionReason::unknown);
}

TEST(ExportTableTest, WireNamesInTransferOrder) {
    const char* names[] = {"users",
                           "projects",
                           "nodes",
                           "relations",
                           "general_datas",
                           "maintenance_datas",
                           "remarks",
                           "media_datas",
                           "images",
                           "media_data_images",
                           "performance_parameters",
                           "performance_values",
                           "events",
                           "event_attachments",
                           "changelogs",
                           "changelog_field_diffs"};
    // A new table has to be added to the list above at its place in the order as well as to this
    // count.
    ASSERT_EQ(ExportTable::all().size(), 16U);
    for (std::size_t i = 0; i < ExportTable::all().size(); ++i) {
        EXPECT_EQ(ExportTable::all()[i].wireName(), QString::fromLatin1(names[i]));
        // The numeric value of a table equals its position, from users at 0 to
        // changelog_field_diffs at 15, so the enum and the transfer order have to change together.
        EXPECT_EQ(static_cast<std::size_t>(ExportTable::all()[i].value()), i);
    }
    EXPECT_EQ(ExportTable::tryFromName(QStringLiteral("general_datas")), ExportTable(ExportTable::generalDatas));
    // Names match by exact case too, but unlike a rejection code an unknown table gives no value
    // at all.
    EXPECT_FALSE(ExportTable::tryFromName(QStringLiteral("General_datas")).has_value());
    EXPECT_FALSE(ExportTable::tryFromName(QStringLiteral("secrets")).has_value());
    // Images travel one row to a chunk and nodes up to a hundred. The refusal cases further down,
    // with two image rows and 101 node rows, go one over these limits.
    EXPECT_EQ(ExportTable(ExportTable::images).chunkSize(), 1);
    EXPECT_EQ(ExportTable(ExportTable::nodes).chunkSize(), 100);
}

TEST(DbSyncChunkTest, ChecksumCountsRowsAndNamesTheEnds) {
    // The form is row count, first id, last id.
    EXPECT_EQ(DbSyncChunk::checksumOf(Json::array({Json{{"id", "A"}}, Json{{"id", "B"}}})), QStringLiteral("2:A:B"));
    EXPECT_EQ(DbSyncChunk::checksumOf(Json::array()), QStringLiteral("empty"));
    // A first row without an id leaves its place empty, giving the two colons in a row. The middle
    // row's id does not appear, so a change there would not alter the checksum.
    EXPECT_EQ(DbSyncChunk::checksumOf(Json::array({Json{{"name", "a"}}, Json{{"id", "B"}}, Json{{"id", "C"}}})),
              QStringLiteral("3::C"));
    // A numeric id is written as text, and a single row serves as both first and last.
    EXPECT_EQ(DbSyncChunk::checksumOf(Json::array({Json{{"id", 7}}})), QStringLiteral("1:7:7"));
}

TEST(DbSyncChunkTest, PayloadRoundTrips) {
    // Exactly 100 node rows, the most a chunk of that table may hold, so this also shows that the
    // limit itself is accepted.
    const DbSyncChunk chunk(QStringLiteral("nodes"), recordRows(100), 2, 8, QStringLiteral("100:n0:n99"));
    EXPECT_EQ(DbSyncChunk::fromPayload(chunk.toPayload()), chunk);
    // Index 7 of 8 is the last valid one, since indexes start at 0.
    const DbSyncChunk bare(QStringLiteral("images"), recordRows(1), 7, 8);
    EXPECT_FALSE(bare.toPayload().contains("checksum"));
    EXPECT_EQ(DbSyncChunk::fromPayload(bare.toPayload()), bare);
    // An explicit null checksum reads the same as a missing one, while a checksum of another type
    // is refused in the test below.
    Json nullChecksum = bare.toPayload();
    nullChecksum["checksum"] = nullptr;
    EXPECT_EQ(DbSyncChunk::fromPayload(nullChecksum), bare);
}

TEST(DbSyncChunkTest, AReceivedPayloadIsSharedNotCopied) {
    const DbSyncChunk sent(QStringLiteral("nodes"), recordRows(3), 0, 1, QStringLiteral("3:n0:n2"));
    const WsSyncMessage frame = WsSyncMessage::dbSyncChunk(DateTime::utc(2026, 1, 1), sent);
    // Compares addresses, not contents: the frame points at the very payload the chunk holds.
    EXPECT_EQ(frame.payload(), sent.sharedPayload().get());
    const WsSyncMessage received = WsSyncMessage::fromJson(frame.toJson(), DateTime::utc(2026, 1, 1));
    const DbSyncChunk read = DbSyncChunk::fromPayload(received.sharedPayload());
    EXPECT_EQ(read, sent);
    // Again an address check. The rows of the chunk are the ones inside the received payload, so a
    // large table chunk is not held twice.
    EXPECT_EQ(&read.rows(), &received.payload()->at("rows"));
    // A payload with keys of its own is read into the chunk's own form.
    Json extra = sent.toPayload();
    // The extra key means the payload can no longer stand for the chunk as it is. The chunk still
    // equals the one sent, and its own payload comes out without the note.
    extra["note"] = "x";
    const DbSyncChunk copied = DbSyncChunk::fromPayload(std::make_shared<const Json>(extra));
    EXPECT_EQ(copied, sent);
    EXPECT_EQ(copied.toPayload(), sent.toPayload());
}

TEST(DbSyncChunkTest, HostileOrBrokenPayloadsAreRefused) {
    // Index and total are Json rather than int so that the cases can pass a text or a fraction
    // where a whole number belongs.
    const auto payload = [](const char* table, Json rows, Json index, Json total) {
        return Json{{"table", table},
                    {"rows", std::move(rows)},
                    {"chunk_index", std::move(index)},
                    {"total_chunks", std::move(total)}};
    };
    // Each case breaks one rule. Indexes run from 0 to total - 1, so index 1 of 1 is refused, and
    // a total of 0 leaves no valid index.
    const struct {
        const char* label;
        Json payload;
    } cases[] = {
        {"not an object", Json::array()},
        {"unknown table", payload("secrets", recordRows(1), 0, 1)},
        {"101 node rows", payload("nodes", recordRows(101), 0, 1)},
        {"two image rows", payload("images", recordRows(2), 0, 1)},
        {"a row that is no map", payload("nodes", Json::array({1}), 0, 1)},
        {"rows not a list", payload("nodes", Json::object(), 0, 1)},
        {"index at total", payload("nodes", recordRows(1), 1, 1)},
        {"negative index", payload("nodes", recordRows(1), -1, 1)},
        {"no total", payload("nodes", recordRows(1), 0, 0)},
        {"text index", payload("nodes", recordRows(1), "0", 1)},
        {"real total", payload("nodes", recordRows(1), 0, 1.5)},
        {"missing rows", Json{{"table", "nodes"}, {"chunk_index", 0}, {"total_chunks", 1}}},
        {"numeric checksum",
         Json{{"table", "nodes"}, {"rows", Json::array()}, {"chunk_index", 0}, {"total_chunks", 1}, {"checksum", 3}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        // The exception type matters: a caller that catches FormatException as a refusal, as the
        // fuzz entries do, would let another type through.
        EXPECT_THROW(DbSyncChunk::fromPayload(item.payload), FormatException);
    }
}

TEST(DbSyncProgressTest, ProgressIsClampedAndZeroWithoutTotal) {
    const DateTime now = DateTime::utc(2026, 1, 1);
    EXPECT_EQ(DbSyncProgress::initial(now), (DbSyncProgress{0, 0, 0, std::nullopt, now}));
    // Without a total there is nothing to divide by, so the fraction is 0 even with 5 done.
    EXPECT_EQ((DbSyncProgress{0, 5, 0, std::nullopt, now}).progress(), 0.0);
    EXPECT_EQ((DbSyncProgress{4, 1, 0, std::nullopt, now}).progress(), 0.25);
    // 9 of 4 would be 2.25 and is cut to 1, just as -3 of 4 is raised to 0 below, so the result
    // stays between 0 and 1.
    EXPECT_EQ((DbSyncProgress{4, 9, 0, QStringLiteral("files"), now}).progress(), 1.0);
    EXPECT_EQ((DbSyncProgress{4, -3, 0, std::nullopt, now}).progress(), 0.0);
}

TEST(InitialSyncEventTest, EventsAreValuesOfOneFamily) {
    const InitialSyncEvent a = JoinRejectedEvent{QStringLiteral("busy"), std::nullopt};
    const InitialSyncEvent b = JoinRejectedEvent{QStringLiteral("busy"), std::nullopt};
    EXPECT_EQ(a, b);
    // The same text in another event type is not equal, because a variant compares which type it
    // holds before its contents.
    EXPECT_NE(a, InitialSyncEvent(OwnerDisconnectedEvent{QStringLiteral("busy")}));
    // Leaving out the second value compares equal to giving 3.
    EXPECT_EQ(InitialSyncEvent(ConnectionRetryingEvent{2}), InitialSyncEvent(ConnectionRetryingEvent{2, 3}));
    EXPECT_TRUE(std::holds_alternative<JoinerRequestedEvent>(
        InitialSyncEvent(JoinerRequestedEvent{QStringLiteral("D"), QStringLiteral("N"), std::nullopt, DateTime()})));
    // Adding or removing an event type changes this number, a prompt to look at the code that
    // handles each event.
    EXPECT_EQ(std::variant_size_v<InitialSyncEvent>, 15U);
}

} // namespace
} // namespace tovrin
