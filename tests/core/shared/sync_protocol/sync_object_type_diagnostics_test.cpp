/*
 * Checks how changelog entries are tallied by object type and how a batch gets its short
 * correlation id. Both helpers take either typed entries or raw JSON maps and must pass over items
 * whose type or id is unusable, so a malformed item changes no total. Counts from one source can
 * be turned into JSON text or merged with counts from another. The replay repository has its own
 * correlation id method, which must agree with the shared one.
 */
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/sync_protocol/sync_object_type_diagnostics.h"
#include "core/util/json.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Fills just the id and the type; the other fields keep their defaults, since neither counting nor
// correlation is expected to need them here.
ChangelogEntry diagnosticsEntry(const char* id, const char* type) {
    ChangelogEntry entry;
    entry.id = QString::fromLatin1(id);
    entry.objectType = QString::fromLatin1(type);
    return entry;
}

using DiagnosticsCounts = SyncObjectTypeDiagnostics::Counts;

TEST(SyncObjectTypeDiagnosticsTest, CountsSortedByTypeSkippingEmptyOnes) {
    const QList<ChangelogEntry> entries = {diagnosticsEntry("1", "remark"), diagnosticsEntry("2", "nodes"),
                                           diagnosticsEntry("3", ""), diagnosticsEntry("4", "nodes")};
    const DiagnosticsCounts fromEntries = SyncObjectTypeDiagnostics::countFromEntries(entries);
    EXPECT_EQ(fromEntries, (DiagnosticsCounts{{QStringLiteral("nodes"), 2}, {QStringLiteral("remark"), 1}}));
    EXPECT_EQ(toJsonText(SyncObjectTypeDiagnostics::toJson(fromEntries)), QStringLiteral(R"({"nodes":2,"remark":1})"));

    // One of these five items counts: the others have no type, an empty type, a number as type, or
    // are an array instead of an object.
    const QList<Json> maps = {Json{{"object_type", "image"}}, Json{{"id", "x"}}, Json{{"object_type", ""}},
                              Json{{"object_type", 7}}, Json::array()};
    EXPECT_EQ(SyncObjectTypeDiagnostics::countFromMaps(maps), (DiagnosticsCounts{{QStringLiteral("image"), 1}}));

    const std::map<QString, QString> typeById = {{QStringLiteral("a"), QStringLiteral("event")},
                                                 {QStringLiteral("b"), QStringLiteral("image")}};
    // The id "z" has no type in the map, so it is dropped instead of being counted under an empty
    // type.
    EXPECT_EQ(SyncObjectTypeDiagnostics::countFromIds({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("z")},
                                                      typeById),
              (DiagnosticsCounts{{QStringLiteral("event"), 1}, {QStringLiteral("image"), 1}}));
    // Equal types are added up, nodes 2 + 3 = 5, while remark is in one operand and keeps its 1.
    EXPECT_EQ(SyncObjectTypeDiagnostics::merge({fromEntries, DiagnosticsCounts{{QStringLiteral("nodes"), 3}}}),
              (DiagnosticsCounts{{QStringLiteral("nodes"), 5}, {QStringLiteral("remark"), 1}}));
}

TEST(SyncObjectTypeDiagnosticsTest, CorrelationIdsNameCountFirstAndLastAndReplayUsesTheSame) {
    EXPECT_EQ(SyncObjectTypeDiagnostics::correlationIdFromEntries({diagnosticsEntry("01A", "nodes")}),
              QStringLiteral("c1:01A:01A"));
    const QList<ChangelogEntry> batch = {diagnosticsEntry("", "x"), diagnosticsEntry("01A", "x"),
                                         diagnosticsEntry("01B", "x"), diagnosticsEntry("01C", "x")};
    // The entry with an empty id is left out of the count and cannot be the first id, so four
    // entries give c3 starting at 01A.
    EXPECT_EQ(SyncObjectTypeDiagnostics::correlationIdFromEntries(batch), QStringLiteral("c3:01A:01C"));
    EXPECT_EQ(ChangelogReplayRepositoryImpl::correlationId(batch), QStringLiteral("c3:01A:01C"));
    // The numeric id 5 is not a text and is skipped, which leaves two ids.
    EXPECT_EQ(
        SyncObjectTypeDiagnostics::correlationIdFromMaps({Json{{"id", 5}}, Json{{"id", "m1"}}, Json{{"id", "m2"}}}),
        QStringLiteral("c2:m1:m2"));
    // Without a usable id there is no correlation id at all, rather than one with a count of zero.
    EXPECT_FALSE(SyncObjectTypeDiagnostics::correlationIdFromEntries({diagnosticsEntry("", "x")}));
    EXPECT_FALSE(SyncObjectTypeDiagnostics::correlationIdFromMaps({}));
}

} // namespace
} // namespace tovrin
