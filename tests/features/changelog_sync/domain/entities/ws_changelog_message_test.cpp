/*
 * Fixes the wire format of the sync frames and how they are read back, signed and refused.
 * Builders make messages from fixed inputs, a table holds the exact JSON text for each, and one
 * loop compares the text, the map form and the decoded message. Further tests cover missing and
 * malformed fields, nesting depth, signatures under a shared key, older frame types and the
 * session id. Peers exchange this text, so a changed key, key order or default shows up here as a
 * changed frame.
 */
#include "core/error/exceptions.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/entities/sync_session_id.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/fake_secure_random.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

// The one time behind the golden frames. It has 89 milliseconds so that lost fractions show, and
// as epoch milliseconds it is 1741064767089, the number found in requested_at and revoked_at
// below.
const DateTime kFrameAt = DateTime::utc(2025, 3, 4, 5, 6, 7, 89);
// Only the start of a frame: %1 takes the type, and the test appends the payload and the closing
// brace. It has no message_id or sig, since the golden frames are unsigned.
const QString kFrameHead = QStringLiteral(R"({"type":"%1","timestamp":"2025-03-04T05:06:07.089Z","payload":)");
// The wrong key used further down has the same 32 bytes of length, so a refusal there comes from
// the key's content and not from its size.
const QByteArray kPairKey(32, 'k');

// One expected frame. The message is made by a function, so it is built inside the test loop under
// its trace and not while the table is initialised.
struct GoldenFrame {
    const char* name;
    std::function<WsChangelogMessage()> build;
    const char* type;
    // Payload text as UTF-8. A null pointer marks the one row whose frame time has microseconds,
    // which the test compares in its own way.
    const char* payload;
};

// Sets the optional fields as well, so the golden text shows the order of the keys when they are
// present. Its session id is reused by the accept tests.
WsChangelogMessage::SyncRequestFields fullRequest() {
    WsChangelogMessage::SyncRequestFields fields;
    fields.projectId = QStringLiteral("p1");
    // Given in local time on purpose: the frame must still say 2025-01-02T03:04:05.000Z, whatever
    // zone the test machine is in.
    fields.lastSyncedAt = DateTime::utc(2025, 1, 2, 3, 4, 5).toLocal();
    fields.deviceId = QStringLiteral("dA");
    fields.changelogCount = 12;
    fields.pinnedDeviceId = QStringLiteral("dB");
    fields.lastAppliedHash = QStringLiteral("h9");
    fields.sessionId = QStringLiteral("abc123-1f");
    fields.missingImageIds = {QStringLiteral("i1"), QStringLiteral("i2")};
    fields.missingAttachmentIds = {QStringLiteral("a1")};
    // Listed with dB first, yet the expected text has dA first. The written order therefore does
    // not follow the order of insertion, which a signature over the text relies on.
    fields.vclock = {{QStringLiteral("dB"), 7}, {QStringLiteral("dA"), 3}};
    fields.vclockBackfill = true;
    fields.logicalActionCount = 10;
    return fields;
}

// Leaves the optional fields unset. The golden text then lacks their keys altogether instead of
// showing null, while changelog_count is still written, as 0.
WsChangelogMessage::SyncRequestFields bareRequest() {
    WsChangelogMessage::SyncRequestFields fields;
    fields.projectId = QStringLiteral("p1");
    fields.lastSyncedAt = DateTime::utc(2025, 1, 2, 3, 4, 5);
    fields.deviceId = QStringLiteral("dA");
    fields.sessionId = QStringLiteral("s");
    // Backfill asked for without a clock is not asked for.
    fields.vclockBackfill = true;
    return fields;
}

// The texts are compared character by character, so key order and number format count as much as
// values. Pairs of "bare" and "full" rows show which keys disappear when their field is unset.
const GoldenFrame kGoldenFrames[] = {
    {"syncRequest full", [] { return WsChangelogMessage::syncRequest(kFrameAt, fullRequest()); }, "sync_request",
     R"({"project_ids":["p1"],"last_synced_at":"2025-01-02T03:04:05.000Z","device_id":"dA","schema_version":3,)"
     R"("changelog_count":12,"pinned_device_id":"dB","last_applied_hash":"h9","session_id":"abc123-1f",)"
     R"("missing_image_ids":["i1","i2"],"missing_attachment_ids":["a1"],"vclock":{"dA":3,"dB":7},)"
     R"("vclock_backfill":true,"logical_action_count":10})"},
    {"syncRequest bare", [] { return WsChangelogMessage::syncRequest(kFrameAt, bareRequest()); }, "sync_request",
     R"({"project_ids":["p1"],"last_synced_at":"2025-01-02T03:04:05.000Z","device_id":"dA","schema_version":3,)"
     R"("changelog_count":0,"session_id":"s"})"},
    {"syncAccept full",
     [] {
         WsChangelogMessage::SyncAcceptFields fields;
         fields.deviceId = QStringLiteral("dB");
         fields.changelogCount = 4;
         // Kept apart from schema_version: the frame states 3 as the sender's own version and 2 as
         // the agreed one, inside the supported range of 2 to 3.
         fields.negotiatedSchemaVersion = 2;
         fields.vclock = {{QStringLiteral("dB"), 9}};
         fields.vclockBackfillAccepted = true;
         fields.logicalActionCount = 3;
         fields.sessionId = QStringLiteral("abc123-1f");
         return WsChangelogMessage::syncAccept(kFrameAt, fields);
     },
     "sync_accept",
     R"({"device_id":"dB","schema_version":3,"changelog_count":4,"negotiated_schema_version":2,)"
     R"("min_supported_schema_version":2,"max_supported_schema_version":3,"vclock":{"dB":9},)"
     R"("vclock_backfill_supported":true,"vclock_backfill_accepted":true,"logical_action_count":3,)"
     R"("session_id":"abc123-1f"})"},
    {"syncAccept bare",
     [] {
         // Without a negotiated version the frame falls back to 3, and without an accepted
         // backfill the key vclock_backfill_accepted is left out. vclock_backfill_supported is
         // written either way.
         WsChangelogMessage::SyncAcceptFields fields;
         fields.deviceId = QStringLiteral("dB");
         return WsChangelogMessage::syncAccept(kFrameAt, fields);
     },
     "sync_accept",
     R"({"device_id":"dB","schema_version":3,"changelog_count":0,"negotiated_schema_version":3,)"
     R"("min_supported_schema_version":2,"max_supported_schema_version":3,"vclock_backfill_supported":true})"},
    {"syncReject", [] { return WsChangelogMessage::syncReject(kFrameAt, 1); }, "sync_reject",
     R"({"reason":"unsupported_schema_version","code":"schema_mismatch","peer_schema_version":1,)"
     R"("min_supported_schema_version":2,"max_supported_schema_version":3})"},
    {"sync_reject reason only",
     [] { return WsChangelogMessage::syncRejectReason(kFrameAt, QStringLiteral("unauthenticated")); }, "sync_reject",
     R"({"reason":"unauthenticated"})"},
    {"sync_abort", [] { return WsChangelogMessage::syncAbort(kFrameAt); }, "sync_abort",
     R"({"reason":"User cancelled"})"},
    {"batchChangelog",
     [] {
         // The arguments are index, size and total, in that order. The size of 1 matches the
         // single entry in the array, while 250 counts the records of the whole run.
         return WsChangelogMessage::batchChangelog(kFrameAt, 2, 1, 250, Json::array({Json{{"id", "c1"}}}));
     },
     "batch_changelog", R"({"batchIndex":2,"batchSize":1,"total":250,"changelogs":[{"id":"c1"}]})"},
    {"batchAck bare", [] { return WsChangelogMessage::batchAck(kFrameAt, 3, 100); }, "batch_ack",
     R"({"batchIndex":3,"applied":100})"},
    {"batchAck duplicates", [] { return WsChangelogMessage::batchAck(kFrameAt, 3, 98, 2); }, "batch_ack",
     R"({"batchIndex":3,"applied":98,"duplicateCount":2})"},
    {"syncComplete bare",
     [] { return WsChangelogMessage::syncComplete(kFrameAt, 250, std::chrono::milliseconds(1234)); }, "sync_complete",
     "{\"items_synced\":250,\"duration_ms\":1234,\"direction\":\"A\u2192B\"}"},
    {"syncComplete file errors",
     [] { return WsChangelogMessage::syncComplete(kFrameAt, 0, std::chrono::milliseconds(5), true); }, "sync_complete",
     "{\"items_synced\":0,\"duration_ms\":5,\"direction\":\"A\u2192B\",\"has_file_transfer_errors\":true}"},
    {"server sync_complete bare", [] { return WsChangelogMessage::serverSyncComplete(kFrameAt, 7); }, "sync_complete",
     "{\"items_synced\":7,\"duration_ms\":0,\"direction\":\"B\u2192A\"}"},
    {"server sync_complete full", [] { return WsChangelogMessage::serverSyncComplete(kFrameAt, 7, true, 40); },
     "sync_complete",
     "{\"items_synced\":7,\"duration_ms\":0,\"direction\":\"B\u2192A\",\"has_file_transfer_errors\":true,"
     "\"vclock_backfill_sent\":40}"},
    {"fileBegin",
     [] {
         // The numbers fit together: 3000000 bytes in chunks of 1048576 make two full chunks and a
         // rest of 902848, so 3 chunks.
         return WsChangelogMessage::fileBegin(kFrameAt, {QStringLiteral("img1"), QStringLiteral("image"),
                                                         QStringLiteral(".png"), 3000000, 3, 1048576, 10, 4});
     },
     "file_begin",
     R"({"imageId":"img1","fileType":"image","fileExtension":".png","totalBytes":3000000,"totalChunks":3,)"
     R"("chunkBytes":1048576,"overallTotalChunks":10,"overallChunkOffset":4})"},
    {"fileChunk", [] { return WsChangelogMessage::fileChunk(kFrameAt, QStringLiteral("img1"), 1, 3); }, "file_chunk",
     R"({"imageId":"img1","chunkIndex":1,"totalChunks":3,"chunkData":""})"},
    {"fileResume", [] { return WsChangelogMessage::fileResume(kFrameAt, QStringLiteral("img1"), 2); }, "file_resume",
     R"({"imageId":"img1","fromChunkIndex":2})"},
    {"fileAck", [] { return WsChangelogMessage::fileAck(kFrameAt, QStringLiteral("img1")); }, "file_ack",
     R"({"imageId":"img1"})"},
    {"fileTransferComplete", [] { return WsChangelogMessage::fileTransferComplete(kFrameAt, 5); },
     "file_transfer_complete", R"({"fileCount":5})"},
    {"pairRequest bare",
     [] {
         // A fraction of a millisecond is dropped.
         return WsChangelogMessage::pairRequest(DateTime::utc(2025, 3, 4, 5, 6, 7, 89, 999), QStringLiteral("dA"),
                                                QStringLiteral("p1"), QStringLiteral("r1"));
     },
     "pair_request", nullptr},
    {"pairRequest full",
     [] {
         // requested_at is not passed in; it is derived from the frame time as epoch milliseconds.
         // Address and port are the optional part and follow it.
         return WsChangelogMessage::pairRequest(kFrameAt, QStringLiteral("dA"), QStringLiteral("p1"),
                                                QStringLiteral("r1"), QStringLiteral("10.0.0.2"), 8765);
     },
     "pair_request",
     R"({"from_device_id":"dA","project_id":"p1","request_id":"r1","requested_at":1741064767089,)"
     R"("from_ip":"10.0.0.2","from_port":8765})"},
    {"pairRequestAck", [] { return WsChangelogMessage::pairRequestAck(kFrameAt, QStringLiteral("r1")); },
     "pair_request_ack", R"({"request_id":"r1"})"},
    {"pairResponse bare", [] { return WsChangelogMessage::pairResponse(kFrameAt, QStringLiteral("r1"), false); },
     "pair_response", R"({"request_id":"r1","accepted":false})"},
    {"pairResponse full",
     [] {
         // Key and reason are written exactly as passed. The bare row above shows that a refusal
         // without them has neither key in its payload.
         return WsChangelogMessage::pairResponse(kFrameAt, QStringLiteral("r1"), true, QStringLiteral("S0VZ"),
                                                 QStringLiteral("ok"));
     },
     "pair_response", R"({"request_id":"r1","accepted":true,"pair_key":"S0VZ","reason":"ok"})"},
    {"pairRevoked",
     [] { return WsChangelogMessage::pairRevoked(kFrameAt, QStringLiteral("dA"), QStringLiteral("p1")); },
     "pair_revoked", R"({"from_device_id":"dA","project_id":"p1","reason":"switched","revoked_at":1741064767089})"},
    {"pinChanged bare",
     [] {
         // ts comes from the fields and not from the frame time: it ends in 000 while kFrameAt
         // ends in 089, so a mix-up of the two would show.
         WsChangelogMessage::PinChangedFields fields;
         fields.deviceId = QStringLiteral("dA");
         fields.ts = 1741064767000;
         fields.seq = 4;
         return WsChangelogMessage::pinChanged(kFrameAt, fields);
     },
     "pin_changed", R"({"device_id":"dA","ts":1741064767000,"seq":4})"},
    {"pinChanged full",
     [] {
         // The optional keys sit between device_id and ts, and is_snapshot comes last. The bare
         // row has no is_snapshot at all, so a reader has to take a missing key as false.
         WsChangelogMessage::PinChangedFields fields;
         fields.deviceId = QStringLiteral("dA");
         fields.wsPort = 8765;
         fields.newPinnedDeviceId = QStringLiteral("dB");
         fields.previousPinnedDeviceId = QStringLiteral("dC");
         fields.projectId = QStringLiteral("p1");
         fields.ts = 1741064767000;
         fields.seq = 4;
         fields.isSnapshot = true;
         return WsChangelogMessage::pinChanged(kFrameAt, fields);
     },
     "pin_changed",
     R"({"device_id":"dA","ws_port":8765,"new_pinned_device_id":"dB","previous_pinned_device_id":"dC",)"
     R"("project_id":"p1","ts":1741064767000,"seq":4,"is_snapshot":true})"},
};

// Each row passes three checks: the text equals the golden one, the map gives the same text, and
// decoding the text gives an equal message. The last one needs the decoder to restore unset fields
// as unset, or equality would fail.
TEST(WsChangelogMessageTest, EveryConstructorWritesItsGoldenFrame) {
    for (const GoldenFrame& golden : kGoldenFrames) {
        SCOPED_TRACE(golden.name);
        const WsChangelogMessage message = golden.build();
        // The null row gets its payload here. Its requested_at is 1741064767089 although the
        // message was built with 999 further microseconds, because epoch milliseconds drop them.
        const QString payload = golden.payload != nullptr
                                    ? QString::fromUtf8(golden.payload)
                                    : QStringLiteral(R"({"from_device_id":"dA","project_id":"p1","request_id":"r1",)"
                                                     R"("requested_at":1741064767089})");
        // arg() runs on the head alone, before the payload is appended, so a percent sign inside a
        // payload could not be taken for a placeholder.
        const QString expected = kFrameHead.arg(QLatin1String(golden.type)) + payload + QLatin1Char('}');
        if (golden.payload == nullptr) {
            // Only the frame's own time carries the microseconds.
            EXPECT_EQ(message.toJson(),
                      QString(expected).replace(QStringLiteral("07.089Z"), QStringLiteral("07.089999Z")));
        } else {
            EXPECT_EQ(message.toJson(), expected);
        }
        // The map is the same object the text is written from; reading it back gives the same frame.
        EXPECT_EQ(toJsonText(message.toMap()), message.toJson());
        // The year 2000 is the fallback for a frame without a timestamp. It differs from every
        // time in the table, so a decoder that ignored the written timestamp would fail the
        // comparison.
        EXPECT_EQ(WsChangelogMessage::fromJson(message.toJson(), DateTime::utc(2000)), message);
    }
}

// The arrow is one UTF-16 unit in a QString but three bytes in UTF-8. Converted, the direction
// counts 3; counting the std::string directly would give 5.
TEST(WsChangelogMessageTest, DirectionsAreThreeCharacters) {
    const WsChangelogMessage fromClient = WsChangelogMessage::syncComplete(kFrameAt, 1, std::chrono::milliseconds(0));
    const WsChangelogMessage fromServer = WsChangelogMessage::serverSyncComplete(kFrameAt, 1);
    for (const WsChangelogMessage* frame : {&fromClient, &fromServer}) {
        EXPECT_EQ(QString::fromStdString(frame->payload()->at("direction").get<std::string>()).size(), 3);
    }
}

// Absent parts are left out and not written as null, which keeps the text short and gives one
// single form for the same message.
TEST(WsChangelogMessageTest, AFrameWithoutPayloadOrIdsHasOnlyTypeAndTimestamp) {
    const WsChangelogMessage message(QStringLiteral("ping"), std::nullopt, kFrameAt);
    EXPECT_EQ(message.toJson(), QStringLiteral(R"({"type":"ping","timestamp":"2025-03-04T05:06:07.089Z"})"));
}

// Covers the two sources of a message's time: the caller's now when the key is missing, and the
// frame's own time, turned into UTC, when it is there.
TEST(WsChangelogMessageTest, DecodingTakesNowWithoutTimestampAndUtcFromAnOffset) {
    const DateTime now = DateTime::utc(2026, 1, 1, 12);
    EXPECT_EQ(WsChangelogMessage::fromJson(QStringLiteral(R"({"type":"ping"})"), now).timestamp(), now);
    // 07:06:07.089 at two hours ahead is 05:06:07.089 UTC, which is kFrameAt. The frame also holds
    // null for payload and sig; these count as absent and vanish when it is written again, while
    // message_id stays.
    const WsChangelogMessage shifted =
        WsChangelogMessage::fromJson(QStringLiteral(R"({"type":"ping","timestamp":"2025-03-04T07:06:07.089+02:00",)"
                                                    R"("payload":null,"message_id":"m","sig":null})"),
                                     now);
    EXPECT_EQ(shifted.timestamp(), kFrameAt);
    EXPECT_EQ(shifted.toJson(),
              QStringLiteral(R"({"type":"ping","timestamp":"2025-03-04T05:06:07.089Z","message_id":"m"})"));
}

// Wrong input must end in a FormatException that names the field, the expected type and the type
// found. The type names in the messages, such as List<dynamic>, are part of the fixed text. A null
// type is reported like a missing one, not as a wrong type.
TEST(WsChangelogMessageTest, MalformedFramesRaiseTheirFormatErrors) {
    const struct {
        const char* label;
        const char* frame;
        const char* message; // exact, or nullptr when only the kind of error is fixed
    } cases[] = {
        {"not JSON", "{\"type\":", nullptr},
        {"a list", "[1,2]", "WsChangelogMessage must be a JSON object, got List<dynamic>"},
        {"a number", "42", "WsChangelogMessage must be a JSON object, got int"},
        {"no type", R"({"payload":{}})", "Missing required field 'type'"},
        {"null type", R"({"type":null})", "Missing required field 'type'"},
        {"numeric type", R"({"type":7})", "Field 'type' must be String, got int"},
        {"list payload", R"({"type":"x","payload":[1]})",
         "Field 'payload' must be Map<String, dynamic>, got List<dynamic>"},
        {"numeric timestamp", R"({"type":"x","timestamp":5})", "Field 'timestamp' must be String, got int"},
        {"bad timestamp", R"({"type":"x","timestamp":"yesterday"})", nullptr},
        {"numeric message id", R"({"type":"x","message_id":1.5})", "Field 'message_id' must be String, got double"},
        {"boolean sig", R"({"type":"x","sig":true})", "Field 'sig' must be String, got bool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Written out instead of using EXPECT_THROW because the message is compared too. Decoding
        // without an error reaches ADD_FAILURE, and an exception of another kind leaves the
        // handler and fails the test.
        try {
            WsChangelogMessage::fromJson(QString::fromUtf8(c.frame), kFrameAt);
            ADD_FAILURE() << "decoded";
        } catch (const FormatException& error) {
            if (c.message != nullptr) {
                EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromUtf8(c.message));
            }
        }
    }
}

// The nesting limit is 64 levels with the envelope counted. Both inputs have to be turned down
// with the same exception as other malformed frames, so that a caller needs only one handler.
TEST(WsChangelogMessageTest, DeepOrBrokenTextIsAFormatErrorNotACrash) {
    // A payload one level deeper than the frame rule allows (65 with the envelope).
    const QString deep = QStringLiteral(R"({"type":"x","payload":)") + QString(64, QLatin1Char('[')) +
                         QString(64, QLatin1Char(']')) + QLatin1Char('}');
    // A lone surrogate: text a socket can hand over that has no UTF-8 form.
    QString lone = QStringLiteral(R"({"type":"x"})");
    // Position 9 is just before the x, inside the string value: the JSON stays well formed, and
    // only the unpaired surrogate is wrong.
    lone.insert(9, QChar(0xD800));
    for (const QString& frame : {deep, lone}) {
        EXPECT_THROW(WsChangelogMessage::fromJson(frame, kFrameAt), FormatException);
    }
    // One level less decodes.
    const QString allowed = QStringLiteral(R"({"type":"x","payload":{"a":)") + QString(62, QLatin1Char('[')) +
                            QString(62, QLatin1Char(']')) + QStringLiteral("}}");
    // The envelope, the payload object and 62 arrays make exactly 64 levels. Testing both sides of
    // the limit keeps it from moving by one unnoticed.
    EXPECT_EQ(WsChangelogMessage::fromJson(allowed, kFrameAt).type(), QStringLiteral("x"));
}

// The signature must survive being written and parsed, since the receiver checks a decoded message
// and not the original. It must also cover the payload and the timestamp.
TEST(WsChangelogMessageTest, ASignedRequestVerifiesAfterTheWireAndFailsWhenChanged) {
    // signedWith returns the signed message, so its result has to be used; the message it is
    // called on is a temporary here.
    const WsChangelogMessage request = WsChangelogMessage::syncRequest(kFrameAt, fullRequest()).signedWith(kPairKey);
    const WsChangelogMessage decoded = WsChangelogMessage::fromJson(request.toJson(), DateTime::utc(2000));
    EXPECT_TRUE(decoded.hasValidSignature(kPairKey));
    EXPECT_FALSE(decoded.hasValidSignature(QByteArray(32, 'x')));

    QString text = request.toJson();
    const struct {
        const char* label;
        QString from;
        QString to;
    } tamperings[] = {
        {"payload", QStringLiteral("\"changelog_count\":12"), QStringLiteral("\"changelog_count\":13")},
        {"timestamp", QStringLiteral("07.089Z"), QStringLiteral("07.090Z")},
        {"sig", QStringLiteral("\"sig\":\""), QStringLiteral("\"sig\":\"A")},
    };
    for (const auto& tampering : tamperings) {
        SCOPED_TRACE(tampering.label);
        // A replacement that finds nothing would leave the frame intact and its signature valid.
        // Stopping here names that cause instead of reporting a tampering that went unnoticed.
        ASSERT_TRUE(text.contains(tampering.from));
        // Works on a copy, so each case changes one thing only. The timestamp pattern matches the
        // frame time alone, because last_synced_at ends in 05.000Z.
        const QString changed = QString(text).replace(tampering.from, tampering.to);
        EXPECT_FALSE(WsChangelogMessage::fromJson(changed, DateTime::utc(2000)).hasValidSignature(kPairKey));
    }
}

// The signature covers the payload, so both sides must see the same numbers. If 2.0 were written
// or read back as the integer 2, the receiver could end up checking a different text.
TEST(WsChangelogMessageTest, ARealStaysARealThroughSigning) {
    const WsChangelogMessage message =
        WsChangelogMessage(QStringLiteral("sync_request"), Json{{"ratio", 2.0}, {"n", 2}}, kFrameAt)
            .signedWith(kPairKey);
    EXPECT_TRUE(message.toJson().contains(QStringLiteral("\"ratio\":2.0")));
    const WsChangelogMessage decoded = WsChangelogMessage::fromJson(message.toJson(), kFrameAt);
    EXPECT_TRUE((*decoded.payload())["ratio"].is_number_float());
    EXPECT_TRUE(decoded.hasValidSignature(kPairKey));
}

// An accept proves itself by two things at once: the signature must match the pair key, and the
// session id must be the one the request carried. The three checks on the decoded frame change one
// of them at a time.
TEST(WsChangelogMessageTest, ASignedAcceptVerifiesOnlyForItsOwnRequest) {
    WsChangelogMessage::SyncAcceptFields fields;
    fields.deviceId = QStringLiteral("dB");
    fields.sessionId = QStringLiteral("abc123-1f");
    const WsChangelogMessage accept = WsChangelogMessage::syncAccept(kFrameAt, fields).signedWith(kPairKey);
    const WsChangelogMessage decoded = WsChangelogMessage::fromJson(accept.toJson(), kFrameAt);
    EXPECT_TRUE(decoded.isValidAcceptFor(QStringLiteral("abc123-1f"), kPairKey));
    // The signature is intact here; only the session differs. This stops an accept given for one
    // request from being used for another.
    EXPECT_FALSE(decoded.isValidAcceptFor(QStringLiteral("zzz999-2"), kPairKey));
    EXPECT_FALSE(decoded.isValidAcceptFor(QStringLiteral("abc123-1f"), QByteArray(32, 'x')));
    // Unsigned, or signed but without a session: no proof.
    EXPECT_FALSE(
        WsChangelogMessage::syncAccept(kFrameAt, fields).isValidAcceptFor(QStringLiteral("abc123-1f"), kPairKey));
    // Signing again without the session id gives a valid signature with nothing that ties it to
    // the request, so it has to be refused as well.
    fields.sessionId.reset();
    EXPECT_FALSE(WsChangelogMessage::syncAccept(kFrameAt, fields)
                     .signedWith(kPairKey)
                     .isValidAcceptFor(QStringLiteral("abc123-1f"), kPairKey));
}

// These frames come in as literal text, since only their reading is tested. Each has its own read
// method, called after the general decoding.
TEST(WsChangelogMessageTest, OlderTypesAreRead) {
    const WsChangelogMessage transfer = WsChangelogMessage::fromJson(
        QStringLiteral(R"({"type":"file_transfer","payload":{"imageId":"i","fileContent":"QUJD"}})"), kFrameAt);
    const auto file = transfer.readFileTransfer();
    EXPECT_EQ(file.imageId, QStringLiteral("i"));
    EXPECT_EQ(file.fileContent, QStringLiteral("QUJD"));
    // Extension and type are missing in the frame; the reader fills in .jpg and image.
    EXPECT_EQ(file.fileExtension, QStringLiteral(".jpg"));
    EXPECT_EQ(file.fileType, QStringLiteral("image"));

    const WsChangelogMessage changelog = WsChangelogMessage::fromJson(
        QStringLiteral(R"({"type":"changelog","payload":{"changelog":{"id":"c"},"total":3}})"), kFrameAt);
    EXPECT_EQ(changelog.readChangelog().changelog, (Json{{"id", "c"}}));
    EXPECT_EQ(changelog.readChangelog().total, 3);

    const WsChangelogMessage error =
        WsChangelogMessage::fromJson(QStringLiteral(R"({"type":"error","payload":{"message":"boom"}})"), kFrameAt);
    EXPECT_EQ(error.readErrorMessage(), QStringLiteral("boom"));
    // An empty payload has no imageId to fall back on. The expectation spans decoding and reading,
    // so it does not say which of the two throws.
    EXPECT_THROW(WsChangelogMessage::fromJson(QStringLiteral(R"({"type":"file_transfer","payload":{}})"), kFrameAt)
                     .readFileTransfer(),
                 FormatException);
}

// The id is the microsecond time in base 36, cut to its last six digits, then a dash and a random
// number in base 36. Six digits hold 36^6 = 2176782336 microseconds, so the time part repeats
// after about 36 minutes and only the random part tells such ids apart.
TEST(SyncSessionIdTest, IsTheTimesLastSixBase36DigitsAndABoundedRandomNumber) {
    const DateTime at = DateTime::fromMicrosecondsSinceEpoch(1741064767089000, true);
    const QString time = QString::number(Q_INT64_C(1741064767089000), 36).right(6);
    EXPECT_EQ(SyncSessionId::format(at, 0), time + QStringLiteral("-0"));
    // mh32 is 1048574 in base 36, the largest random number, which puts the bound at 1048575. The
    // bound itself is never drawn.
    EXPECT_EQ(SyncSessionId::format(at, SyncSessionId::kRandomBound - 1), time + QStringLiteral("-mh32"));
    test::FakeSecureRandom random;
    // Only the time part is compared, so the test does not depend on what the fake random source
    // returns.
    EXPECT_TRUE(SyncSessionId::generate(at, random).startsWith(time + QLatin1Char('-')));
}

} // namespace
} // namespace tovrin
