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

} // namespace
} // namespace tovrin
