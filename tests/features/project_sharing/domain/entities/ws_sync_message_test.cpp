/*
 * Pins down the JSON text of sharing messages and how it is read back. Factories build a
 * WsSyncMessage from a fixed time, and toJson() is compared as whole strings, so key order,
 * spacing and omitted keys all count. The opposite direction goes through fromJson(), where a bad
 * frame must throw FormatException, and through the payload readers, which turn a message's
 * payload into typed fields with defaults for missing keys. The last tests join both halves by
 * reading what the factories wrote. The tests share nothing but the constant time.
 */
#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/sharing_payloads.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The 123 ms are there so that the fraction of a second shows up in the written timestamps, which
// a time on the full second would not test.
const DateTime kSyncMsgNow = DateTime::utc(2024, 5, 1, 8, 9, 10, 123);

TEST(WsSyncMessageTest, JoinRequestIsWrittenExactly) {
    // The arguments come as code, device id, device name, project, while the JSON starts with the
    // project. Four different values make a swapped pair visible in the comparison below.
    const WsSyncMessage message = WsSyncMessage::joinRequest(kSyncMsgNow, QStringLiteral("ABC234"), QStringLiteral("D"),
                                                             QStringLiteral("N"), QStringLiteral("P"));
    // The comparison is on the text and not on parsed JSON, so a changed key order or an added
    // space fails here too. The schema version is written by the factory itself, as no argument
    // supplies it.
    EXPECT_EQ(message.toJson(),
              QStringLiteral("{\"type\":\"join_request\",\"payload\":{\"project_id\":\"P\",\"device_id\":\"D\","
                             "\"device_name\":\"N\",\"access_code\":\"ABC234\",\"schema_version\":1},"
                             "\"timestamp\":\"2024-05-01T08:09:10.123Z\"}"));
}

TEST(WsSyncMessageTest, TypesWithoutFieldsCarryNoPayloadKey) {
    const DateTime now = kSyncMsgNow;
    // The messages are temporaries inside the braced list. The list lives until the loop ends, so
    // holding them by reference is fine.
    for (const WsSyncMessage& message : {WsSyncMessage::readyToReceive(now), WsSyncMessage::readyForFiles(now),
                                         WsSyncMessage::pong(now), WsSyncMessage::transferStopped(now)}) {
        SCOPED_TRACE(message.type().toStdString());
        // With no fields the payload key is left out altogether; neither null nor an empty object
        // stands in for it. Since the type is taken from the message, this checks the shape of the
        // frame and not the type's spelling.
        EXPECT_EQ(message.toJson(),
                  QStringLiteral("{\"type\":\"%1\",\"timestamp\":\"2024-05-01T08:09:10.123Z\"}").arg(message.type()));
    }
}

TEST(WsSyncMessageTest, TimestampIsUtcWithSixDigitsForMicroseconds) {
    // Adds 456 microseconds to the 123 milliseconds, which gives the fraction .123456.
    const DateTime micro = DateTime::fromMicrosecondsSinceEpoch(kSyncMsgNow.microsecondsSinceEpoch() + 456, true);
    // Six digits appear when there are microseconds to show. The plain constant is written with
    // three, as .123Z, so the length of the fraction depends on the value.
    EXPECT_TRUE(WsSyncMessage::pong(micro).toJson().contains(QStringLiteral("\"2024-05-01T08:09:10.123456Z\"")));
    // A local time is written as the same instant in UTC.
    EXPECT_TRUE(WsSyncMessage::pong(kSyncMsgNow.toLocal()).toJson().contains(QStringLiteral("08:09:10.123Z")));
}

TEST(WsSyncMessageTest, MessageIdIsWrittenLastAndNoSignatureEver) {
    // Built through the constructor because the message id has to be set; the factories checked
    // further down leave it empty.
    const WsSyncMessage message(QStringLiteral("ping"), std::nullopt, kSyncMsgNow, QStringLiteral("m1"));
    EXPECT_EQ(message.toJson(),
              QStringLiteral("{\"type\":\"ping\",\"timestamp\":\"2024-05-01T08:09:10.123Z\",\"message_id\":\"m1\"}"));
    // The signature in the frame is no reason to refuse it: reading succeeds, and the key is
    // simply not there when the message is written again.
    const WsSyncMessage read = WsSyncMessage::fromJson(
        QStringLiteral("{\"type\":\"x\",\"timestamp\":\"2024-05-01T08:09:10.123Z\",\"sig\":\"abc\"}"), kSyncMsgNow);
    EXPECT_FALSE(read.toJson().contains(QStringLiteral("sig")));
}

// A file chunk's frame is written with its base64 put in after the rest (beside the event loop): the
// text is the one writer's, whatever the bytes and with or without a message id.
TEST(WsSyncMessageTest, AFileChunkFrameFilledInAfterwardsIsTheWritersOwnText) {
    // Since 37 is odd, i * 37 % 256 runs through all 256 byte values before it repeats, so the
    // 3000 bytes hold each value several times, zero and those above 127 included.
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes.append(static_cast<char>(i * 37 % 256));
    }
    // The three sizes cover the forms of base64: nothing for no bytes, "eA==" with padding for the
    // single byte, and 4000 characters without padding for 3000 bytes, as 3000 divides by three.
    for (const QByteArray& data : {QByteArray(), QByteArray("x"), bytes}) {
        SCOPED_TRACE(data.size());
        // The quote inside the file id has to be escaped in the JSON. It makes sure that putting
        // the data in afterwards still finds the right place when an earlier value contains a
        // quote.
        const WsSyncMessage whole = WsSyncMessage::fileChunk(kSyncMsgNow, QStringLiteral("01JFILE\"X"), 2, 5,
                                                             QString::fromLatin1(data.toBase64()));
        // The same frame with empty data serves as the template: the envelope carries the raw
        // bytes, the key they belong under and this JSON value, and the encoder has to arrive at
        // the text of the whole message.
        const WsSyncMessage empty =
            WsSyncMessage::fileChunk(kSyncMsgNow, QStringLiteral("01JFILE\"X"), 2, 5, QString());
        EXPECT_EQ(encodeFileChunkEnvelope(FileChunkEnvelope{data, WsSyncMessage::kFileChunkDataKey, empty.toValue()}),
                  whole.toJson());
    }
    // fileChunk() takes no message id, so that case is covered from the other side: dumping
    // toValue() must give the very text of toJson(), with the id in it. Text made from the JSON
    // value therefore equals the writer's.
    const WsSyncMessage withId(QStringLiteral("ping"), Json{{"a", 1}}, kSyncMsgNow, QStringLiteral("m1"));
    EXPECT_EQ(QString::fromStdString(withId.toValue().dump()), withId.toJson());
}

TEST(WsSyncMessageTest, JoinAcceptedWithoutOwnerNameAndIdOmitsBoth) {
    // The two null strings are the owner's name and id. They must vanish from the payload instead
    // of being written as empty strings.
    const WsSyncMessage bare = WsSyncMessage::joinAccepted(kSyncMsgNow, QStringLiteral("P"), QStringLiteral("Plant"),
                                                           QString(), QString(), QStringLiteral("a2V5"));
    EXPECT_EQ(bare.payload()->dump(),
              R"({"project_id":"P","project_name":"Plant","schema_version":1,"pair_key":"a2V5"})");
    const WsSyncMessage full =
        WsSyncMessage::joinAccepted(kSyncMsgNow, QStringLiteral("P"), QStringLiteral("Plant"), QStringLiteral("Owner"),
                                    QStringLiteral("O1"), QStringLiteral("a2V5"));
    // When given, the two owner keys stand between schema_version and pair_key and not at the end,
    // so the writer has to decide about them before it adds the pair key.
    EXPECT_EQ(full.payload()->dump(), R"({"project_id":"P","project_name":"Plant","schema_version":1,)"
                                      R"("owner_device_name":"Owner","owner_device_id":"O1","pair_key":"a2V5"})");
}

TEST(WsSyncMessageTest, EveryFactoryWritesItsKeysInOrder) {
    const DateTime now = kSyncMsgNow;
    // Filled by position, so the order of the fields matters: id, type, extension, total bytes 10,
    // chunks 1, bytes per chunk 1048576, overall chunks 5, overall offset 2. Apart from the single
    // chunk, the numbers match the expected payload one to one.
    WsSyncMessage::FileBeginFields begin{
        QStringLiteral("f"), QStringLiteral("image"), QStringLiteral(".jpg"), 10, 1, 1048576, 5, 2};
    // Some rows hold an edge case. 2999 microseconds become a duration of 2 ms, cut off and not
    // rounded. A resume request without a table writes "" and -1 instead of dropping the keys. The
    // file messages mix totalChunks and chunkIndex with names like chunk_bytes; these are the
    // names on the wire, so evening them out would break the exchange with the readers.
    const struct {
        WsSyncMessage message;
        const char* type;
        const char* payload;
    } cases[] = {
        {WsSyncMessage::chunkReceived(now, 3, QStringLiteral("nodes")), "chunk_received",
         R"({"table":"nodes","chunk_index":3})"},
        {WsSyncMessage::chunkRetry(now, 3, QStringLiteral("Checksum mismatch"), QStringLiteral("nodes")), "chunk_retry",
         R"({"table":"nodes","chunk_index":3,"reason":"Checksum mismatch"})"},
        {WsSyncMessage::fileResume(now, QStringLiteral("f"), 4), "sharing_file_resume",
         R"({"file_id":"f","from_chunk_index":4})"},
        {WsSyncMessage::fileAck(now, QStringLiteral("f")), "sharing_file_ack", R"({"file_id":"f"})"},
        {WsSyncMessage::syncReady(now, std::chrono::microseconds(2999), 7), "sync_ready",
         R"({"imported_rows":7,"duration_ms":2})"},
        {WsSyncMessage::resumeRequest(now, QStringLiteral("ABC234"), QStringLiteral("D"), 0, -1, QString()),
         "transfer_resume_request",
         R"({"device_id":"D","access_code":"ABC234","last_table":"","last_chunk_index":-1,"imported_rows":0})"},
        {WsSyncMessage::joinRejected(now, JoinRejectionReason::schemaMismatch), "join_rejected",
         R"({"reason":"schema_mismatch"})"},
        {WsSyncMessage::dbSyncComplete(now, 8, 255, 40), "db_sync_complete",
         R"({"total_chunks":8,"total_rows":255,"duration_ms":40})"},
        {WsSyncMessage::fileBegin(now, begin), "sharing_file_begin",
         R"({"file_id":"f","file_type":"image","file_extension":".jpg","total_bytes":10,"totalChunks":1,)"
         R"("chunk_bytes":1048576,"overall_total_chunks":5,"overall_chunk_offset":2})"},
        {WsSyncMessage::fileChunk(now, QStringLiteral("f"), 0, 1, QStringLiteral("AAE=")), "sharing_file_chunk",
         R"({"file_id":"f","chunkIndex":0,"totalChunks":1,"chunk_data":"AAE="})"},
        {WsSyncMessage::filesComplete(now, 3), "sharing_files_complete", R"({"file_count":3})"},
        {WsSyncMessage::resumeAccepted(now, QStringLiteral("nodes"), 4), "transfer_resume_accepted",
         R"({"resume_from_table":"nodes","resume_from_chunk_index":4})"},
        {WsSyncMessage::dbSyncChunk(now, DbSyncChunk(QStringLiteral("users"), Json::array({Json{{"id", "u"}}}), 0, 1,
                                                     QStringLiteral("1:u:u"))),
         "db_sync_chunk",
         R"({"table":"users","rows":[{"id":"u"}],"chunk_index":0,"total_chunks":1,"checksum":"1:u:u"})"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.type);
        EXPECT_EQ(item.message.type(), QString::fromLatin1(item.type));
        // An assertion that ends the test, because the next line dereferences the pointer.
        ASSERT_NE(item.message.payload(), nullptr);
        EXPECT_EQ(item.message.payload()->dump(), item.payload);
        // No factory sets a message id, and each passes on the given time unchanged.
        EXPECT_FALSE(item.message.messageId().has_value());
        EXPECT_EQ(item.message.timestamp(), now);
    }
}

TEST(WsSyncMessageTest, DecodingTakesTheTimeFromTheFrameOrTheClock) {
    const DateTime now = DateTime::utc(2030, 1, 2, 3, 4, 5);
    // A missing timestamp and an explicit null are treated alike: the time passed in is used. A
    // timestamp of another kind is an error instead, as the malformed frames below show.
    EXPECT_EQ(WsSyncMessage::fromJson(QStringLiteral(R"({"type":"ping"})"), now).timestamp(), now);
    EXPECT_EQ(WsSyncMessage::fromJson(QStringLiteral(R"({"type":"ping","timestamp":null})"), now).timestamp(), now);
    // 10:09:10.123 at an offset of +02:00 is 08:09:10.123 in UTC, the constant's instant. The
    // offset itself is not kept: the stored time is in UTC.
    const WsSyncMessage offset =
        WsSyncMessage::fromJson(QStringLiteral(R"({"type":"ping","timestamp":"2024-05-01T10:09:10.123+02:00"})"), now);
    EXPECT_TRUE(offset.timestamp().isAtSameMomentAs(kSyncMsgNow));
    EXPECT_TRUE(offset.timestamp().isUtc());
    const WsSyncMessage full = WsSyncMessage::fromJson(
        QStringLiteral(R"({"type":"x","payload":{"a":1},"timestamp":"2024-05-01T08:09:10.123Z","message_id":"m"})"),
        now);
    EXPECT_EQ(full.payload()->dump(), R"({"a":1})");
    EXPECT_EQ(full.messageId(), QStringLiteral("m"));
    // Writing and reading again gives an equal message. As the frame has its own timestamp, the
    // 2030 clock must not leak into the result.
    EXPECT_EQ(WsSyncMessage::fromJson(full.toJson(), now), full);
}

TEST(WsSyncMessageTest, MalformedFramesAreFormatErrors) {
    // Brackets that open 200 times and close 200 times, so the text is well-formed JSON and its
    // depth is what gets it refused.
    const QString deep = QString(200, QLatin1Char('[')) + QString(200, QLatin1Char(']'));
    // Covers text that is not JSON, JSON that is not an object, and known keys with a value of the
    // wrong kind. The type is the one key that may not be missing; payload, timestamp and message
    // id may be, but if present they must fit.
    const struct {
        const char* label;
        QString text;
    } cases[] = {
        {"plain text", QStringLiteral("hello")},
        {"a list", QStringLiteral("[1,2]")},
        {"list payload", QStringLiteral(R"({"type":"x","payload":[1]})")},
        {"numeric type", QStringLiteral(R"({"type":5})")},
        {"missing type", QStringLiteral(R"({"payload":{}})")},
        {"numeric timestamp", QStringLiteral(R"({"type":"x","timestamp":5})")},
        {"bad timestamp", QStringLiteral(R"({"type":"x","timestamp":"yesterday"})")},
        {"numeric message id", QStringLiteral(R"({"type":"x","message_id":1})")},
        {"depth 200", QStringLiteral(R"({"type":"x","payload":{"a":%1}})").arg(deep)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        // One exception type for all of these cases, so a caller needs a single catch for a bad
        // frame, whether the parser or a field check turned it down.
        EXPECT_THROW(WsSyncMessage::fromJson(item.text, kSyncMsgNow), FormatException);
    }
}

TEST(WsSyncMessageTest, TheServerEnvelopeCarriesOverWithoutItsSignature) {
    // The envelope has a signature as its fifth value. WsSyncMessage has no place for it, so the
    // conversion keeps type, payload, time and id and drops the rest.
    const WsMessage envelope(QStringLiteral("join_request"), Json{{"device_id", "D"}}, kSyncMsgNow, QStringLiteral("m"),
                             QStringLiteral("sig"));
    const WsSyncMessage message = WsSyncMessage::fromWsMessage(envelope);
    EXPECT_EQ(message, WsSyncMessage(QStringLiteral("join_request"), Json{{"device_id", "D"}}, kSyncMsgNow,
                                     QStringLiteral("m")));
    // A sharing frame reads back through the server's own parser field for field.
    const WsSyncMessage join = WsSyncMessage::joinRequest(kSyncMsgNow, QStringLiteral("ABC234"), QStringLiteral("D"),
                                                          QStringLiteral("N"), QStringLiteral("P"));
    EXPECT_EQ(WsSyncMessage::fromWsMessage(WsMessage::fromJson(Json::parse(join.toJson().toStdString()))), join);
}

TEST(WsSyncMessageTest, ChangelogSyncTypesAreTheTwentyFour) {
    // These types belong to the other protocol and may turn up on the sharing channel. The
    // dispatcher logs them more quietly than unknown types, so a name missing here would turn into
    // a warning there.
    const char* const types[] = {"pin_changed",   "pair_request",
                                 "pair_response", "pair_revoked",
                                 "sync_request",  "sync_response",
                                 "sync_accept",   "sync_reject",
                                 "sync_complete", "batch_changelog",
                                 "batch_ack",     "changelog",
                                 "ack",           "changelog_counts_update",
                                 "file_transfer", "file_ack",
                                 "file_resume",   "file_begin",
                                 "file_chunk",    "file_transfer_complete",
                                 "busy",          "error",
                                 "ping",          "pong"};
    // Guards the list in the test itself: a name lost while editing would otherwise just be
    // checked no longer.
    EXPECT_EQ(std::size(types), 24U);
    for (const char* type : types) {
        EXPECT_TRUE(isChangelogSyncMessageType(QString::fromLatin1(type))) << type;
    }
    // Near misses show that the whole name is compared, with case: "PING" differs in case alone,
    // "pair_request_ack" begins with a listed name and "sharing_file_ack" ends with one.
    for (const char* type : {"join_request", "sharing_file_ack", "chunk_retry", "PING", "", "pair_request_ack"}) {
        EXPECT_FALSE(isChangelogSyncMessageType(QString::fromLatin1(type))) << type;
    }
}

TEST(SharingPayloadsTest, MissingKeysTakeTheirDefaults) {
    const Json empty = Json::object();
    const FileBeginPayload begin = FileBeginPayload::read(empty);
    EXPECT_EQ(begin.fileType, QStringLiteral("image"));
    EXPECT_EQ(begin.totalChunks, 0);
    // Without a value of its own the overall count falls back to totalChunks, here 6. If both are
    // sent, the overall key wins, here 9.
    EXPECT_EQ(FileBeginPayload::read(Json{{"totalChunks", 6}}).overallTotalChunks, 6);
    EXPECT_EQ(FileBeginPayload::read(Json{{"totalChunks", 6}, {"overall_total_chunks", 9}}).overallTotalChunks, 9);
    EXPECT_EQ(JoinRejectedPayload::read(empty).reason, QStringLiteral("unknown"));
    // Optional fields stay empty when the key is missing, so a caller can tell "not sent" from an
    // empty text or a zero.
    EXPECT_FALSE(JoinRejectedPayload::read(empty).message.has_value());
    const ResumeRequestPayload resume = ResumeRequestPayload::read(empty);
    // The default is -1 because 0 is a valid chunk index; resumeRequest() writes the same -1 when
    // no chunk has arrived yet.
    EXPECT_EQ(resume.lastChunkIndex, -1);
    EXPECT_TRUE(resume.lastTable.isEmpty());
    EXPECT_EQ(resume.importedRows, 0);
    const JoinAcceptedPayload accepted = JoinAcceptedPayload::read(empty);
    EXPECT_TRUE(accepted.projectId.isEmpty());
    EXPECT_FALSE(accepted.schemaVersion.has_value());
    EXPECT_FALSE(accepted.pairKey.has_value());
    EXPECT_EQ(DbSyncCompletePayload::read(empty).totalRows, 0);
    EXPECT_EQ(DbSyncCompletePayload::read(empty).durationMs, 0);
    EXPECT_EQ(SyncReadyPayload::read(empty).importedRows, 0);
    EXPECT_EQ(FileResumePayload::read(empty).fromChunkIndex, 0);
    EXPECT_EQ(FileChunkPayload::read(empty).chunkIndex, 0);
    EXPECT_TRUE(FileChunkPayload::read(empty).chunkData.isEmpty());
    EXPECT_EQ(ChunkAckPayload::read(empty).chunkIndex, 0);
    EXPECT_FALSE(JoinRequestPayload::read(empty).userId.has_value());
    EXPECT_EQ(ResumeAcceptedPayload::read(empty).resumeFromChunkIndex, 0);
    EXPECT_FALSE(FilesCompletePayload::read(empty).fileCount.has_value());
    EXPECT_TRUE(FileAckPayload::read(empty).fileId.isEmpty());
}

TEST(SharingPayloadsTest, AValueOfAnotherKindAbortsTheRead) {
    // Defaults are for missing keys alone. A value of the wrong kind is not converted: the text
    // "0" is no index, 1.5 is not cut to 1, and a list in place of the object is refused even
    // though it is empty.
    EXPECT_THROW(FileChunkPayload::read(Json{{"chunkIndex", "0"}}), FormatException);
    EXPECT_THROW(JoinAcceptedPayload::read(Json{{"pair_key", 5}}), FormatException);
    EXPECT_THROW(SyncReadyPayload::read(Json{{"duration_ms", 1.5}}), FormatException);
    EXPECT_THROW(ResumeRequestPayload::read(Json::array()), FormatException);
}

TEST(SharingPayloadsTest, WhatTheFactoriesWriteReadsBack) {
    // The row count 12 and the chunk index 3 are neighbouring integers in the call, so different
    // values are used to catch a swap.
    const WsSyncMessage resume = WsSyncMessage::resumeRequest(kSyncMsgNow, QStringLiteral("ABC234"),
                                                              QStringLiteral("D"), 12, 3, QStringLiteral("nodes"));
    const ResumeRequestPayload read = ResumeRequestPayload::read(*resume.payload());
    EXPECT_EQ(read.accessCode, QStringLiteral("ABC234"));
    EXPECT_EQ(read.lastChunkIndex, 3);
    EXPECT_EQ(read.lastTable, QStringLiteral("nodes"));
    EXPECT_EQ(read.importedRows, 12);
    // The message is a temporary that lives until the end of this statement, long enough for the
    // reader to work on its payload.
    const JoinRequestPayload join =
        JoinRequestPayload::read(*WsSyncMessage::joinRequest(kSyncMsgNow, QStringLiteral("ABC234"), QStringLiteral("D"),
                                                             QStringLiteral("N"), QStringLiteral("P"))
                                      .payload());
    EXPECT_EQ(join.deviceId, QStringLiteral("D"));
    EXPECT_EQ(join.schemaVersion, 1);
}

} // namespace
} // namespace tovrin
