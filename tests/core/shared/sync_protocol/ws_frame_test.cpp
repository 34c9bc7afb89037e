#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/json.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QByteArray wsFrameNested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

TEST(WsFrameTest, HostileFramesAreFormatErrors) {
    const struct {
        const char* label;
        QByteArray frame;
    } cases[] = {
        {"not JSON", QByteArray("{\"type\":")},
        {"trailing text", QByteArray("{} x")},
        {"nested 65 deep", wsFrameNested(65)},
        {"bad UTF-8", QByteArray("{\"type\":\"\xC3\x28\"}")},
        {"overlong UTF-8", QByteArray("{\"type\":\"\xC0\xAF\"}")},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(parseWsFrame(c.frame), FormatException);
    }
    // A lone surrogate in a text has no UTF-8 form.
    QString lone = QStringLiteral("{\"type\":\"x\"}");
    lone.insert(9, QChar(0xD800));
    EXPECT_THROW(parseWsFrame(lone), FormatException);
}

TEST(WsFrameTest, TheLengthRuleCountsCharactersAndStopsBeforeParsing) {
    // One past the rule: refused unread, even though it is no JSON at all.
    EXPECT_FALSE(parseWsFrame(QString(kWsMaxFrameLength + 1, QLatin1Char('x'))));
    EXPECT_FALSE(parseWsFrame(QByteArray(kWsMaxFrameLength + 1, 'x')));
    // At the rule, in characters of three UTF-8 bytes each: counted as characters, so it is read (and,
    // being no JSON, refused as such rather than as too long).
    EXPECT_THROW(parseWsFrame(QString(kWsMaxFrameLength, QChar(0x2192))), FormatException);
}

TEST(WsFrameTest, DeepButAllowedAndLargeFieldsDecode) {
    // 64 levels are the most a frame may have.
    EXPECT_TRUE(parseWsFrame(wsFrameNested(64)));
    const QString big = QStringLiteral("{\"type\":\"x\",\"payload\":{\"fileContent\":\"") +
                        QString(1048576, QLatin1Char('A')) + QStringLiteral("\"}}");
    const std::optional<Json> decoded = parseWsFrame(big);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["payload"]["fileContent"].get_ref<const std::string&>().size(), 1048576U);
    // Any value is a frame here; the envelope decides what shape it must have.
    EXPECT_TRUE(parseWsFrame(QStringLiteral("[1]")));
}

// Long texts (a file chunk's base64) are read without the character-by-character pass; what comes out,
// and what is refused, is what the plain parser gives for the same frame.
TEST(WsFrameTest, LongTextsReadAsThePlainParserReadsThem) {
    const QByteArray base64(300000, 'Q');
    const QByteArray other(70000, 'z');
    const struct {
        const char* label;
        QByteArray frame;
    } valid[] = {
        {"nested value",
         "{\"type\":\"file_chunk\",\"payload\":{\"imageId\":\"a\",\"chunkData\":\"" + base64 + "\",\"chunkIndex\":3}}"},
        {"short strings before it", "{\"k\" :\t\"v\",\"l\":[\"x\",\"y\\\"\"],\"d\":\"" + base64 + "\"}"},
        {"a long key is no value", "{\"" + other + "\":\"short\",\"d\":\"" + base64 + "\"}"},
        {"an escape keeps the plain read", "{\"d\":\"" + base64 + "\\n\",\"e\":\"" + other + "\"}"},
        {"two long values", "[\"" + base64 + "\",\"" + other + "\"]"},
        {"not ASCII", "[\"" + base64 + "\xC3\xA9\"]"},
        {"a bare string", "\"" + base64 + "\""},
        {"64 levels around it", QByteArray(63, '[') + "[\"" + base64 + "\"]" + QByteArray(63, ']')},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.label);
        const std::optional<Json> read = parseWsFrame(c.frame);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, Json::parse(c.frame.constBegin(), c.frame.constEnd()));
    }
    const struct {
        const char* label;
        QByteArray frame;
    } invalid[] = {
        {"cut short", "{\"d\":\"" + base64},
        {"trailing text", "{\"d\":\"" + base64 + "\"} x"},
        {"a control character", "{\"d\":\"" + base64 + "\x01\"}"},
        {"65 levels around it", QByteArray(64, '[') + "[\"" + base64 + "\"]" + QByteArray(64, ']')},
        {"a key with no value", "{\"d\":\"" + base64 + "\",\"e\"}"},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(parseWsFrame(c.frame), FormatException);
    }
}

} // namespace
} // namespace tovrin
