/*
 * Pins the JSON envelope that carries WebSocket messages: its exact text when written, what
 * reading accepts, and when encoding leaves the event loop. A message is built from a type, an
 * optional payload, a timestamp and optional id and signature, then written by toJson or
 * toJsonAsync and read back by fromJson. The exact strings matter because key order, time format
 * and omitted fields are all part of the expected output.
 */
#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin {
namespace {

// Whole seconds on purpose: the written form still has three fraction digits, ".000Z".
const DateTime kWsStamp = DateTime::utc(2026, 1, 5, 9, 30, 0, 0);

TEST(WsMessageTest, AnEnvelopeWithoutOptionalFieldsHasExactlyTypeAndTimestamp) {
    EXPECT_EQ(WsMessage::ping(kWsStamp).toJson(),
              QStringLiteral(R"({"type":"ping","timestamp":"2026-01-05T09:30:00.000Z"})"));
    EXPECT_EQ(WsMessage::pong(kWsStamp).toJson(),
              QStringLiteral(R"({"type":"pong","timestamp":"2026-01-05T09:30:00.000Z"})"));
}

TEST(WsMessageTest, KeysAreWrittenInWireOrderAndTimesInUtc) {
    // The same instant in local time, so the writer has to convert back to UTC. Its microseconds
    // are not zero, so six fraction digits are expected instead of three.
    const DateTime local = DateTime::utc(2024, 5, 1, 8, 9, 10, 123, 456).toLocal();
    const WsMessage message(QStringLiteral("pair_request"), Json{{"b", 1}, {"a", {1, "x", nullptr}}}, local,
                            QStringLiteral("m-1"), QStringLiteral("s\"ig"));
    // The payload has "b" before "a" and must stay that way: keys keep insertion order and are not
    // sorted.
    EXPECT_EQ(message.toJson(),
              QStringLiteral(R"({"type":"pair_request","timestamp":"2024-05-01T08:09:10.123456Z",)"
                             R"("payload":{"b":1,"a":[1,"x",null]},"message_id":"m-1","sig":"s\"ig"})"));
    // Exactly what a plain dump of the same ordered object gives.
    const Json expected = {{"type", "pair_request"},
                           {"timestamp", "2024-05-01T08:09:10.123456Z"},
                           {"payload", {{"b", 1}, {"a", {1, "x", nullptr}}}},
                           {"message_id", "m-1"},
                           {"sig", "s\"ig"}};
    EXPECT_EQ(message.toJson(), toJsonText(expected));
}

TEST(WsMessageTest, ReadingGivesBackWhatWasWritten) {
    const WsMessage message(QStringLiteral("sync_request"), Json{{"project_id", "p"}, {"n", 2.5}}, kWsStamp,
                            QStringLiteral("id-7"));
    EXPECT_EQ(WsMessage::fromJson(parseJson(message.toJson())), message);

    // Offsets are honoured, nulls stand for absent fields.
    const WsMessage offset = WsMessage::fromJson(parseJson(QStringLiteral(
        R"({"type":"x","timestamp":"2026-01-05T11:30:00+02:00","payload":null,"message_id":null,"sig":null})")));
    // 11:30 at +02:00 is 09:30 UTC, the instant of kWsStamp.
    EXPECT_EQ(offset.timestamp(), kWsStamp);
    EXPECT_TRUE(offset.timestamp().isUtc());
    EXPECT_EQ(offset.payload(), nullptr);
    EXPECT_FALSE(offset.messageId());
    EXPECT_FALSE(offset.sig());
}

TEST(WsMessageTest, EveryOtherShapeIsRefused) {
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"not an object", R"(["ping"])"},
        {"no type", R"({"timestamp":"2026-01-05T09:30:00Z"})"},
        {"type not a text", R"({"type":7,"timestamp":"2026-01-05T09:30:00Z"})"},
        {"no timestamp", R"({"type":"ping"})"},
        {"timestamp null", R"({"type":"ping","timestamp":null})"},
        {"timestamp not a time", R"({"type":"ping","timestamp":"yesterday"})"},
        {"timestamp a number", R"({"type":"ping","timestamp":1767605400000})"},
        {"payload a list", R"({"type":"x","timestamp":"2026-01-05T09:30:00Z","payload":[1,2]})"},
        {"payload a text", R"({"type":"x","timestamp":"2026-01-05T09:30:00Z","payload":"{}"})"},
        {"message id a number", R"({"type":"x","timestamp":"2026-01-05T09:30:00Z","message_id":5})"},
        {"sig an object", R"({"type":"x","timestamp":"2026-01-05T09:30:00Z","sig":{}})"},
    };
    for (const auto& c : cases) {
        // Each text is well-formed JSON, so the refusal comes from the envelope's rules and not
        // from the JSON parser.
        EXPECT_THROW(WsMessage::fromJson(parseJson(QString::fromUtf8(c.json))), TovrinException) << c.name;
    }
    // The constructor holds the same payload rule as reading, so a message with a list as payload
    // cannot be built in code either.
    EXPECT_THROW(WsMessage(QStringLiteral("x"), Json::array(), kWsStamp), FormatException);
}

TEST(WsMessageTest, LargeFileContentIsEncodedOffTheLoopToTheSameText) {
    const struct {
        const char* name;
        std::string content;
        bool offLoop;
    } cases[] = {
        {"at the limit", std::string(1048576, 'A'), false},
        {"one character over", std::string(1048577, 'A'), true},
        // 600,000 characters of three bytes each: long in bytes, short in characters.
        {"multi-byte text under the limit",
         [] {
             // This comes to 1,800,000 bytes but 600,000 characters, below the limit of 1,048,576.
             // A limit measured in bytes would wrongly send it off the loop.
             std::string text;
             for (int i = 0; i < 600000; ++i) {
                 text += "\xE2\x82\xAC";
             }
             return text;
         }(),
         false},
    };
    for (const auto& c : cases) {
        const WsMessage message(QStringLiteral("file_chunk"), Json{{"fileId", "f"}, {"fileContent", c.content}},
                                kWsStamp);
        EXPECT_EQ(message.encodesOffLoop(), c.offLoop) << c.name;
        // Whichever path is taken, the awaited text must equal the synchronous one, so callers can
        // use either.
        EXPECT_EQ(test::await(message.toJsonAsync()), message.toJson()) << c.name;
    }
    // A number has no text length to compare with the limit, so the message is encoded in place.
    const WsMessage notText(QStringLiteral("file_chunk"), Json{{"fileContent", 5}}, kWsStamp);
    EXPECT_FALSE(notText.encodesOffLoop());
}

} // namespace
} // namespace tovrin
