/*
 * Pins down the QR text of a sharing offer: its exact keys and order, which texts are accepted,
 * and the values derived from an accepted offer. Most tests start from one valid sample, change a
 * single thing in the object or in its JSON, and read the result back through fromQrString.
 * Refusal shows as an empty optional, and for some causes also as a log message, which the tests
 * capture.
 */
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A valid offer with two addresses, the primary listed first, and a lifetime of 15 minutes. Tests
// compare against these values literally, so changing one means changing the expected texts too.
QrPayload offerSample() {
    QrPayload payload;
    payload.ipAddress = QStringLiteral("192.168.1.20");
    payload.candidateIps = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
    payload.port = 8765;
    payload.projectId = QStringLiteral("proj-1");
    payload.projectName = QStringLiteral("Plant A");
    payload.accessCode = QStringLiteral("ABC234");
    payload.ownerDeviceId = QStringLiteral("owner-1");
    payload.ownerDeviceName = QStringLiteral("Owner PC");
    payload.schemaVersion = 1;
    payload.createdAt = DateTime::utc(2026, 3, 5, 9, 0, 0);
    payload.expiresAt = DateTime::utc(2026, 3, 5, 9, 15, 0);
    return payload;
}

// Goes through the written text, so a test that edits the result starts from the keys that
// toQrString really writes.
Json offerJson() {
    return Json::parse(offerSample().toQrString().toStdString());
}

QString offerText(const Json& json) {
    return QString::fromStdString(json.dump());
}

TEST(QrPayloadTest, WritesItsKeysInOrderAndReadsBack) {
    const QrPayload payload = offerSample();
    // Compared as text, so key order and the lack of spaces count as well. The two times are
    // milliseconds since the epoch and differ by 900000, the sample's 15 minutes.
    EXPECT_EQ(payload.toQrString(),
              QStringLiteral(R"({"i":"192.168.1.20","ips":["192.168.1.20","10.0.0.7"],"p":8765,"pid":"proj-1",)"
                             R"("pn":"Plant A","ac":"ABC234","oid":"owner-1","odn":"Owner PC","sv":1,)"
                             R"("ca":1772701200000,"ea":1772702100000})"));
    EXPECT_EQ(QrPayload::fromQrString(payload.toQrString()), payload);
}

TEST(QrPayloadTest, OneAddressWritesNoListAndReadsBackAsThePrimary) {
    QrPayload payload = offerSample();
    // With the primary as the only candidate the list would add nothing, so it is left out and
    // rebuilt from the primary on reading.
    payload.candidateIps = {payload.ipAddress};
    // An empty owner name drops its key, and the missing key reads back as empty rather than as an
    // error.
    payload.ownerDeviceName.clear();
    const QString text = payload.toQrString();
    EXPECT_FALSE(text.contains(QStringLiteral("\"ips\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("\"odn\"")));
    const std::optional<QrPayload> read = QrPayload::fromQrString(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->candidateIps, QStringList{payload.ipAddress});
    EXPECT_TRUE(read->ownerDeviceName.isEmpty());
}

TEST(QrPayloadTest, AddressListKeepsDialableTextsOnceAndThePrimaryFirst) {
    Json json = offerJson();
    // Only one entry survives: the repeat, the empty text, the number, the loopback address and
    // the word are dropped without refusing the offer. The primary is missing from this list and
    // is still put in front.
    json["ips"] = Json::array({"10.0.0.7", "10.0.0.7", "", 5, "127.0.0.1", "not-an-ip"});
    const std::optional<QrPayload> read = QrPayload::fromQrString(offerText(json));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->candidateIps, (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")}));

    Json many = offerJson();
    Json list = Json::array();
    for (int i = 0; i < 5000; ++i) {
        list.push_back(QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
    }
    many["ips"] = list;
    const std::optional<QrPayload> kept = QrPayload::fromQrString(offerText(many));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->candidateIps, (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.1.0.1"),
                                               QStringLiteral("10.1.0.2"), QStringLiteral("10.1.0.3")}));
    // Beyond the text limit there is no offer at all.
    EXPECT_FALSE(QrPayload::fromQrString(QString(QrPayload::kMaxQrTextLength + 1, QLatin1Char(' '))).has_value());
    // The primary counts towards the limit, which leaves room for the first three of the list.
    EXPECT_EQ(kept->connectIps().size(), QrPayload::kMaxConnectIps);
}

TEST(QrPayloadTest, TimesAreWholeMillisecondsRoundedDown) {
    QrPayload payload = offerSample();
    // -1000 microseconds is exactly -1 ms, while 1999 rounds down to 1.
    payload.createdAt = DateTime::fromMicrosecondsSinceEpoch(-1000, true);
    payload.expiresAt = DateTime::fromMicrosecondsSinceEpoch(1999, true);
    const Json json = Json::parse(payload.toQrString().toStdString());
    EXPECT_EQ(json["ca"], -1);
    EXPECT_EQ(json["ea"], 1);
    QrPayload early = offerSample();
    // Rounding down gives -1 here, where plain integer division, which cuts towards zero, would
    // give 0.
    early.createdAt = DateTime::fromMicrosecondsSinceEpoch(-1, true);
    EXPECT_EQ(Json::parse(early.toQrString().toStdString())["ca"], -1);
}

TEST(QrPayloadTest, EachMissingKeyIsNamed) {
    // The required keys only; "ips" and "odn" are missing from this list because an offer without
    // them is still valid.
    for (const char* key : {"i", "p", "pid", "pn", "ac", "oid", "sv", "ca", "ea"}) {
        SCOPED_TRACE(key);
        test::LogCapture logs;
        Json json = offerJson();
        json.erase(key);
        EXPECT_FALSE(QrPayload::fromQrString(offerText(json)).has_value());
        const QString expected =
            QStringLiteral("Failed to parse QR string: Missing required field '%1'").arg(QString::fromLatin1(key));
        ASSERT_EQ(logs.withMessage(expected).size(), 1) << logs.messages().join(u'\n').toStdString();
        EXPECT_EQ(logs.withMessage(expected).front().level, LogLevel::warning);
        // The log data holds just the length of the text, so the access code inside the offer does
        // not reach it.
        EXPECT_EQ(*logs.withMessage(expected).front().data, (Json{{"input_length", offerText(json).size()}}));
    }
}

TEST(QrPayloadTest, BadTextsParseToNone) {
    // Puts one value of any JSON type under a key of the valid sample, so each case has a single
    // defect.
    const auto with = [](const char* key, Json value) {
        Json json = offerJson();
        json[key] = std::move(value);
        return offerText(json);
    };
    Json reversed = offerJson();
    // One millisecond past the expiry, the smallest step the text can express.
    reversed["ca"] = reversed["ea"].get<qint64>() + 1;
    // A null in logged means the log is not checked for that case, not that nothing may be logged.
    const struct {
        const char* label;
        QString text;
        const char* logged;
    } cases[] = {
        {"plain text", QStringLiteral("hello"), nullptr},
        {"a list", QStringLiteral("[1]"),
         "Failed to parse QR string: QR payload must be a JSON object, got List<dynamic>"},
        {"text port", with("p", "8765"), "Failed to parse QR string: Field 'p' must be int, got String"},
        {"numeric name", with("pn", 5), "Failed to parse QR string: Field 'pn' must be String, got int"},
        {"port 0", with("p", 0), nullptr},
        {"port 65536", with("p", 65536), nullptr},
        {"created after expiry", offerText(reversed), nullptr},
        {"loopback primary", with("i", "127.0.0.1"), nullptr},
        {"huge time", with("ca", std::numeric_limits<qint64>::max()), "Failed to parse QR string"},
        {"deep", QString(300, QLatin1Char('[')), nullptr},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        // A new capture for each case, so the count of one below cannot include a message from an
        // earlier case.
        test::LogCapture logs;
        EXPECT_FALSE(QrPayload::fromQrString(item.text).has_value());
        if (item.logged != nullptr) {
            EXPECT_EQ(logs.withMessage(QString::fromUtf8(item.logged)).size(), 1)
                << logs.messages().join(u'\n').toStdString();
        }
    }
    // The highest valid port, next to the refused 65536. The schema version has no such range
    // check: even -4 is read, so its value has to be judged by whoever uses the offer.
    EXPECT_TRUE(QrPayload::fromQrString(with("p", 65535)).has_value());
    EXPECT_TRUE(QrPayload::fromQrString(with("sv", -4)).has_value());
}

TEST(QrPayloadTest, DerivedValues) {
    const QrPayload payload = offerSample();
    const DateTime before = DateTime::utc(2026, 3, 5, 9, 10, 0);
    EXPECT_TRUE(payload.isValid(before));
    // The expiry instant itself is already outside the valid time.
    EXPECT_FALSE(payload.isValid(payload.expiresAt));
    EXPECT_EQ(payload.timeRemaining(before), std::chrono::minutes(5));
    // At 10:00 the offer is 45 minutes past its 09:15 expiry, and the remaining time stops at zero
    // instead of turning negative.
    EXPECT_EQ(payload.timeRemaining(DateTime::utc(2026, 3, 5, 10)), DateTime::Duration::zero());
    // Given time minus creation time: 09:00:30 against 09:00:00 is 30 seconds, positive when the
    // reader's clock is ahead.
    EXPECT_EQ(payload.clockSkewFrom(DateTime::utc(2026, 3, 5, 9, 0, 30)), std::chrono::seconds(30));
    EXPECT_EQ(payload.wsUrl(), QStringLiteral("ws://192.168.1.20:8765"));
    QrPayload typed = payload;
    // An offer with no candidates falls back to the primary, so there is still one address to try.
    typed.candidateIps.clear();
    EXPECT_EQ(typed.connectIps(), QStringList{payload.ipAddress});
}

TEST(QrPayloadTest, ConnectionDetailsAreFourLabelledLines) {
    // The third line carries the project's name, Plant A, and no line carries its id. The text
    // ends without a line break.
    EXPECT_EQ(connectionDetailsText(offerSample()),
              QStringLiteral("ipAddress: 192.168.1.20\nport: 8765\nprojectIdOptional: Plant A\n"
                             "oneTimeAccessCodeOtp: ABC234"));
}

} // namespace
} // namespace tovrin
