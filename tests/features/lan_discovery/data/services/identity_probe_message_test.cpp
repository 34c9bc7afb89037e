/*
 * Pins the JSON text of the identity request and answer, and the rules by which a received text is
 * accepted as an answer. One test builds both messages at a fixed time and feeds the answer's own
 * text back to the reader. The other runs a table of good and malformed texts, where an empty
 * optional means that no device is named.
 */
#include "core/util/json.h"
#include "features/lan_discovery/data/services/identity_probe_message.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

TEST(IdentityProbeMessageTest, TheRequestAndTheAnswerAreEnvelopesOfTheirOwnTypes) {
    const DateTime at = DateTime::utc(2026, 12, 16, 10);
    const WsMessage request = IdentityProbeMessage::request(at);
    // A request carries no payload key at all, not an empty one.
    EXPECT_EQ(request.toJson(), QStringLiteral(R"({"type":"identify","timestamp":"2026-12-16T10:00:00.000Z"})"));
    EXPECT_TRUE(IdentityProbeMessage::isRequest(request));
    EXPECT_FALSE(IdentityProbeMessage::isRequest(WsMessage::ping(at)));

    const WsMessage answer = IdentityProbeMessage::answer(QStringLiteral("01hdevice"), at);
    EXPECT_EQ(answer.toJson(), QStringLiteral(R"({"type":"identity","timestamp":"2026-12-16T10:00:00.000Z",)"
                                              R"("payload":{"device_id":"01hdevice"}})"));
    EXPECT_EQ(IdentityProbeMessage::answeredDeviceId(answer.toJson()), QStringLiteral("01hdevice"));
}

// What a server may send back: only a well-formed answer names a device.
TEST(IdentityProbeMessageTest, OnlyAWellFormedAnswerNamesADevice) {
    struct Case {
        const char* name;
        QString text;
        std::optional<QString> expected;
    };
    const QString stamp = QStringLiteral(R"("timestamp":"2026-12-16T10:00:00.000Z")");
    // As long as the limit by itself, so any answer followed by it is too long. Trailing spaces
    // leave the JSON valid, which makes the length the only reason to refuse that case.
    const QString padding(IdentityProbeMessage::kMaxAnswerLength, QLatin1Char(' '));
    // An id may have up to 64 characters. One more gives no result rather than a shortened id,
    // which could name another device.
    const Case cases[] = {
        {"an answer", QStringLiteral(R"({"type":"identity",%1,"payload":{"device_id":"d1"}})").arg(stamp),
         QStringLiteral("d1")},
        {"a 64-character id",
         QStringLiteral(R"({"type":"identity",%1,"payload":{"device_id":"%2"}})").arg(stamp, QString(64, u'x')),
         QString(64, u'x')},
        {"a 65-character id",
         QStringLiteral(R"({"type":"identity",%1,"payload":{"device_id":"%2"}})").arg(stamp, QString(65, u'x')),
         {}},
        {"an empty id", QStringLiteral(R"({"type":"identity",%1,"payload":{"device_id":""}})").arg(stamp), {}},
        {"an id that is a number",
         QStringLiteral(R"({"type":"identity",%1,"payload":{"device_id":7}})").arg(stamp),
         {}},
        {"no payload", QStringLiteral(R"({"type":"identity",%1})").arg(stamp), {}},
        {"another type", QStringLiteral(R"({"type":"pong",%1,"payload":{"device_id":"d1"}})").arg(stamp), {}},
        {"no timestamp", QStringLiteral(R"({"type":"identity","payload":{"device_id":"d1"}})"), {}},
        {"not JSON", QStringLiteral("identity d1"), {}},
        {"a JSON list", QStringLiteral(R"(["identity","d1"])"), {}},
        {"longer than an answer can be",
         QStringLiteral(R"({"type":"identity",%1,"payload":{"device_id":"d1"}}%2)").arg(stamp, padding),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdentityProbeMessage::answeredDeviceId(c.text), c.expected);
    }
}

} // namespace
} // namespace tovrin
