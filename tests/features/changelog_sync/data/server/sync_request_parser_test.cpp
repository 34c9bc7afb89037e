// A sync request's payload as the server reads it: coercions older peers rely on, and refusals of
// wrong shapes and sizes that never throw and never answer.

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/server/sync_request_parser.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kParseClient = QStringLiteral("client-1");

Json validRequest() {
    return Json{{"project_ids", Json::array({"project-a", "project-b"})},
                {"last_synced_at", "2026-03-05T09:00:00.000Z"},
                {"device_id", "peer-device-01"},
                {"schema_version", 3}};
}

class SyncRequestParserTest : public ::testing::Test {
protected:
    std::optional<ParsedSyncRequest> parse(const Json& payload) {
        return SyncRequestParser::parse(kParseClient, &payload, *AppLogger::sync());
    }
    int warnings() const {
        int count = 0;
        for (const LogEntry& entry : logs.entries()) {
            count += entry.level == LogLevel::warning ? 1 : 0;
        }
        return count;
    }

    test::LogCapture logs;
};

TEST_F(SyncRequestParserTest, ReadsEveryFieldAndServesTheFirstProjectOnly) {
    Json payload = validRequest();
    payload["last_applied_hash"] = "hash-1";
    payload["changelog_count"] = 12;
    payload["logical_action_count"] = 7.9;
    payload["pinned_device_id"] = "local-device-01";
    payload["session_id"] = "abc123-xyz";
    payload["missing_image_ids"] = Json::array({"img-1"});
    payload["missing_attachment_ids"] = Json::array({"att-1", "att-2"});
    payload["vclock_backfill"] = true;
    const std::optional<ParsedSyncRequest> request = parse(payload);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->projectId, QStringLiteral("project-a"));
    EXPECT_EQ(request->lastSyncedAt, DateTime::utc(2026, 3, 5, 9));
    EXPECT_EQ(request->lastAppliedHash, QStringLiteral("hash-1"));
    EXPECT_EQ(request->peerChangelogCount, 12);
    EXPECT_EQ(request->peerLogicalActionCount, 7);
    EXPECT_EQ(request->peerPinnedDeviceId, QStringLiteral("local-device-01"));
    EXPECT_EQ(request->peerSessionId, QStringLiteral("abc123-xyz"));
    EXPECT_EQ(request->requestedImageIds, QStringList{QStringLiteral("img-1")});
    EXPECT_EQ(request->requestedAttachmentIds, (QStringList{QStringLiteral("att-1"), QStringLiteral("att-2")}));
    EXPECT_TRUE(request->vclockBackfill);
    EXPECT_EQ(request->peerSchemaVersion, 3);
    EXPECT_EQ(warnings(), 0);
}

struct CoercionCase {
    const char* name;
    const char* key;
    Json value; // null: the key is left out
    std::function<void(const ParsedSyncRequest&)> check;
    const char* warning; // the one warning expected, or nullptr
};

TEST_F(SyncRequestParserTest, CoercesAsOlderPeersNeed) {
    const std::vector<CoercionCase> cases{
        {"schema as text", "schema_version", "3", [](const ParsedSyncRequest& r) { EXPECT_EQ(r.peerSchemaVersion, 3); },
         "sync_request schema_version is a string, coercing to int"},
        {"schema as a real", "schema_version", 2.9,
         [](const ParsedSyncRequest& r) { EXPECT_EQ(r.peerSchemaVersion, 2); },
         "sync_request schema_version is non-int number, coercing to int"},
        {"schema as a boolean", "schema_version", true,
         [](const ParsedSyncRequest& r) { EXPECT_EQ(r.peerSchemaVersion, 0); },
         "sync_request schema_version is invalid, marking as unsupported"},
        {"schema missing", "schema_version", nullptr,
         [](const ParsedSyncRequest& r) { EXPECT_EQ(r.peerSchemaVersion, 1); },
         "sync_request missing schema_version, treating as legacy peer"},
        {"vclock keeps numbers only, truncated", "vclock", Json{{"A", 5.7}, {"B", "x"}, {"C", 4}},
         [](const ParsedSyncRequest& r) {
             EXPECT_EQ(r.peerVclock, (SyncVclock{{QStringLiteral("A"), 5}, {QStringLiteral("C"), 4}}));
         },
         nullptr},
        {"an empty vclock is none", "vclock", Json::object(),
         [](const ParsedSyncRequest& r) { EXPECT_FALSE(r.peerVclock); }, nullptr},
        {"backfill only for the boolean true", "vclock_backfill", "true",
         [](const ParsedSyncRequest& r) { EXPECT_FALSE(r.vclockBackfill); }, nullptr},
        {"a short device id is accepted with a warning", "device_id", "abc",
         [](const ParsedSyncRequest& r) { EXPECT_EQ(r.peerDeviceId, QStringLiteral("abc")); },
         "Peer device_id has unexpected format (still accepted)"},
    };
    for (const CoercionCase& c : cases) {
        logs.clear();
        Json payload = validRequest();
        if (c.value.is_null()) {
            payload.erase(c.key);
        } else {
            payload[c.key] = c.value;
        }
        const std::optional<ParsedSyncRequest> request = parse(payload);
        ASSERT_TRUE(request) << c.name;
        c.check(*request);
        if (c.warning) {
            EXPECT_EQ(logs.withMessage(QString::fromUtf8(c.warning)).size(), 1) << c.name;
        }
        // Schema 1 and 0 also log the refusal to come; nothing else warns.
        const int schemaRefusal = request->peerSchemaVersion < 2 ? 1 : 0;
        EXPECT_EQ(warnings(), (c.warning ? 1 : 0) + schemaRefusal) << c.name;
    }
}

TEST_F(SyncRequestParserTest, RefusesWrongShapesAndSizesWithOneWarningAndNoAnswer) {
    Json bigClock = Json::object();
    for (int i = 0; i < 10001; ++i) {
        bigClock[QStringLiteral("origin-%1").arg(i).toStdString()] = i;
    }
    Json bigList = Json::array();
    for (int i = 0; i < 10001; ++i) {
        bigList.push_back("img");
    }
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases{
        {"a list where text belongs", [](Json& p) { p["device_id"] = Json::array({"x"}); }},
        {"project ids not a list", [](Json& p) { p["project_ids"] = "project-a"; }},
        {"a project id that is no text", [](Json& p) { p["project_ids"] = Json::array({1}); }},
        {"a time that is not ISO-8601", [](Json& p) { p["last_synced_at"] = "yesterday"; }},
        {"a time that is no text", [](Json& p) { p["last_synced_at"] = 1700000000; }},
        {"a real count", [](Json& p) { p["changelog_count"] = 5.0; }},
        {"a logical count as text", [](Json& p) { p["logical_action_count"] = "5"; }},
        {"a vclock of 10,001 entries", [&](Json& p) { p["vclock"] = bigClock; }},
        {"10,001 image ids", [&](Json& p) { p["missing_image_ids"] = bigList; }},
        {"an id past 64 characters", [](Json& p) { p["pinned_device_id"] = std::string(65, 'a'); }},
        {"a vclock origin past 64 characters",
         [](Json& p) {
             p["vclock"] = Json{{std::string(65, 'o'), 1}};
         }},
    };
    for (const auto& [name, change] : cases) {
        logs.clear();
        Json payload = validRequest();
        change(payload);
        std::optional<ParsedSyncRequest> request;
        EXPECT_NO_THROW(request = parse(payload)) << name;
        EXPECT_FALSE(request) << name;
        EXPECT_EQ(warnings(), 1) << name;
    }
}

TEST_F(SyncRequestParserTest, MissingPayloadProjectsOrTimeGetNoAnswer) {
    EXPECT_FALSE(SyncRequestParser::parse(kParseClient, nullptr, *AppLogger::sync()));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Received sync_request with no payload from client-1")).size(), 1);
    Json noProjects = validRequest();
    noProjects["project_ids"] = Json::array();
    EXPECT_FALSE(parse(noProjects));
    Json noTime = validRequest();
    noTime.erase("last_synced_at");
    EXPECT_FALSE(parse(noTime));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Invalid sync_request payload")).size(), 2);
}

} // namespace
} // namespace tovrin
