/*
 * Tests the canonical JSON text, the signature and the signature check of
 * SyncMessageAuthenticator. A message id, payload, time and type go through canonicalize, and the
 * resulting text is what sign and verify work on together with a key. Payload tests use
 * payloadText, which strips the fixed envelope so that a case states just the payload's own text.
 * Signatures are compared with referenceSignature, which computes the same HMAC directly with
 * OpenSSL. The shared constants kTime and kMessageType are also spelled out inside the expected
 * strings, so changing either one means changing those strings as well.
 */
#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/sync_message_authenticator.h"
#include "core/util/date_time.h"
#include "core/util/json.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace tovrin {
namespace {

const DateTime kTime = DateTime::utc(2024, 1, 2, 3, 4, 5, 6);
const QString kMessageType = QStringLiteral("sync_request");

// The default length-independent fill makes keys that differ in size but not in content; passing
// another fill gives a different key of the same size.
QByteArray keyOf(qsizetype length, char fill = 'k') {
    return QByteArray(length, fill);
}

// The canonical text of a payload alone, cut out of the whole message.
QString payloadText(const Json& payload) {
    // The prefix and suffix hold the whole envelope in sorted key order: message_id, payload,
    // timestamp, type. They match only a null id, kTime and kMessageType, which are the arguments
    // passed below.
    const QString prefix = QStringLiteral(R"({"message_id":null,"payload":)");
    const QString suffix = QStringLiteral(R"(,"timestamp":"2024-01-02T03:04:05.006Z","type":"sync_request"})");
    const QString canonical = SyncMessageAuthenticator::canonicalize(std::nullopt, payload, kTime, kMessageType);
    // EXPECT is used because the ASSERT macros need a function returning void. After a mismatch
    // the cut below still runs on the unexpected text, so the caller's own comparison will
    // probably fail too; this message shows the full canonical text.
    EXPECT_TRUE(canonical.startsWith(prefix) && canonical.endsWith(suffix)) << canonical.toStdString();
    return canonical.mid(prefix.size(), canonical.size() - prefix.size() - suffix.size());
}

// Computed with OpenSSL alone, so the check does not share code with the signer.
QString referenceSignature(const QString& canonical, const QByteArray& key) {
    // HMAC works on bytes, so the UTF-8 form of the text is what gets signed. Another encoding
    // would change the result as soon as the text holds a non-ASCII character.
    const QByteArray data = canonical.toUtf8();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), static_cast<std::size_t>(data.size()), mac,
         &macLength);
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating NUL, hence the extra byte. With the 64-byte maximum digest that is 4 * 22 + 1 =
    // 89.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    // The returned length leaves out the NUL, so it can be used directly as the string length.
    const int encodedLength = EVP_EncodeBlock(encoded, mac, static_cast<int>(macLength));
    return QString::fromLatin1(reinterpret_cast<const char*>(encoded), encodedLength);
}

TEST(SyncMessageAuthenticatorTest, WritesTheSyncRequestVectorByteForByte) {
    // The keys go in as b, then a, while the expected text has a first, so insertion order must
    // not show in the output.
    Json payload = Json::object();
    payload["b"] = 2;
    payload["a"] = Json::array({true, nullptr, "x"});

    const QString canonical = SyncMessageAuthenticator::canonicalize(std::nullopt, payload, kTime, kMessageType);

    EXPECT_EQ(canonical.toUtf8(), QByteArray(R"({"message_id":null,"payload":{"a":[true,null,"x"],"b":2},)"
                                             R"("timestamp":"2024-01-02T03:04:05.006Z","type":"sync_request"})"));
}

// The fraction has three digits when there are no extra microseconds, as in .006Z, and six when
// there are: 6 ms and 789 µs give .006789Z.
TEST(SyncMessageAuthenticatorTest, WritesTheMessageIdAndMicrosecondsWhenPresent) {
    const QString canonical = SyncMessageAuthenticator::canonicalize(
        QStringLiteral("m-1"), Json::object(), DateTime::utc(2024, 1, 2, 3, 4, 5, 6, 789), QStringLiteral("ack"));

    EXPECT_EQ(canonical, QStringLiteral(R"({"message_id":"m-1","payload":{},)"
                                        R"("timestamp":"2024-01-02T03:04:05.006789Z","type":"ack"})"));
}

TEST(SyncMessageAuthenticatorTest, LocalTimeGivesTheSameTextAsTheSameInstantInUtc) {
    const Json payload = {{"k", 1}};
    const DateTime local = kTime.toLocal();
    // Without this check the comparison could pass by comparing two UTC values, which would prove
    // nothing about the conversion.
    ASSERT_FALSE(local.isUtc());

    EXPECT_EQ(SyncMessageAuthenticator::canonicalize(std::nullopt, payload, local, kMessageType),
              SyncMessageAuthenticator::canonicalize(std::nullopt, payload, kTime, kMessageType));
}

struct TextCase {
    const char* label;
    QString text;
    QString expected; // the JSON string literal
};

// GoogleTest finds this overload through the namespace of TextCase, so it must stay beside the
// type. It makes parameter output show the label instead of raw object contents.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.label;
}

class SyncMessageAuthenticatorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SyncMessageAuthenticatorTextTest, EscapesOnlyWhatJsonRequires) {
    const TextCase& c = GetParam();
    EXPECT_EQ(payloadText(Json(c.text)), c.expected);
    // Texts outside the payload (id, type) go through the same writer.
    const QString canonical = SyncMessageAuthenticator::canonicalize(c.text, Json::object(), kTime, c.text);
    // In the case named empty, the id is an optional that holds an empty string, so the text must
    // be "" and not null; null stands for an absent id.
    EXPECT_TRUE(canonical.startsWith(QStringLiteral("{\"message_id\":") + c.expected + QLatin1Char(',')));
    EXPECT_TRUE(canonical.endsWith(QStringLiteral(",\"type\":") + c.expected + QLatin1Char('}')));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, SyncMessageAuthenticatorTextTest, ::testing::Values(
    TextCase{"line_feed_and_quote", QStringLiteral("a\n\"b"), QStringLiteral(R"("a\n\"b")")},
    TextCase{"accented_letter_kept", QStringLiteral("café"), QStringLiteral("\"café\"")},
    TextCase{"emoji_kept", QStringLiteral("😀"), QStringLiteral("\"😀\"")},
    TextCase{"backslash_and_slash", QStringLiteral("a\\b/c"), QStringLiteral(R"("a\\b/c")")},
    TextCase{"short_escapes", QStringLiteral("\b\t\n\f\r"), QStringLiteral(R"("\b\t\n\f\r")")},
    TextCase{"other_controls_lower_hex", QString(QChar(0x01)) + QChar(0x1F) + QChar(0x0B),
             QStringLiteral(R"("\u0001\u001f\u000b")")},
    TextCase{"nul", QString(QChar(0)), QStringLiteral(R"("\u0000")")},
    TextCase{"delete_kept", QString(QChar(0x7F)), QString(QLatin1Char('"')) + QChar(0x7F) + QLatin1Char('"')},
    TextCase{"empty", QString(), QStringLiteral("\"\"")}));
// clang-format on

TEST(SyncMessageAuthenticatorTest, EscapesSurrogatesWithoutTheirPartner) {
    // Json holds UTF-8 and cannot carry these; the id and type texts can.
    const QString lone = QString(QChar(0xD83D)) + QLatin1Char('x') + QChar(0xDE00);
    const QString canonical = SyncMessageAuthenticator::canonicalize(lone, Json::object(), kTime, lone);

    EXPECT_TRUE(canonical.startsWith(QStringLiteral(R"({"message_id":"\ud83dx\ude00",)")));
    EXPECT_TRUE(canonical.endsWith(QStringLiteral(R"("type":"\ud83dx\ude00"})")));
}

// The expected order follows the first code units: the empty key, 0x42, 0x61, 0xD83D, 0xFF01.
// Comparing UTF-8 bytes would swap the last two, since 0xEF is below 0xF0.
TEST(SyncMessageAuthenticatorTest, OrdersKeysByUtf16CodeUnits) {
    Json payload = Json::object();
    payload["a"] = 1;
    payload["B"] = 2;
    // U+FF01 sorts after U+1F600 in UTF-16 (surrogates are below U+E000) but before it in UTF-8.
    payload["\xEF\xBC\x81"] = 3;
    payload["\xF0\x9F\x98\x80"] = 4;
    payload[""] = 5;

    EXPECT_EQ(payloadText(payload), QStringLiteral(R"({"":5,"B":2,"a":1,"😀":4,"！":3})"));
}

// Sorting has to reach maps at every depth, including those inside lists, while list elements keep
// their given order.
TEST(SyncMessageAuthenticatorTest, OrdersNestedMapsInsideLists) {
    const Json payload = parseJson(QByteArray(R"({"l":[{"z":1,"y":{"d":0,"c":[]}},[{"q":1,"p":2}]],"e":{}})"));

    EXPECT_EQ(payloadText(payload), QStringLiteral(R"({"e":{},"l":[{"y":{"c":[],"d":0},"z":1},[{"p":2,"q":1}]]})"));
}

// The two limits fail if integers pass through a double or a single signed 64-bit type: the
// unsigned maximum does not fit the latter, and a double cannot hold it exactly.
TEST(SyncMessageAuthenticatorTest, WritesIntegersAsPlainDigits) {
    const Json payload = Json::array(
        {0, -7, 42, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), false});

    EXPECT_EQ(payloadText(payload), QStringLiteral("[0,-7,42,-9223372036854775808,18446744073709551615,false]"));
}

struct DoubleCase {
    double value;
    const char* expected;
};

void PrintTo(const DoubleCase& c, std::ostream* os) {
    *os << c.expected;
}

class SyncMessageAuthenticatorDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

// The cases mark where the notation changes: 1e20 is written out in full but 1e21 becomes 1e+21,
// and 1e-6 is 0.000001 but 1e-7 keeps its exponent. Whole numbers in plain notation end in .0,
// which keeps 1.0 distinct from the integer 1.
TEST_P(SyncMessageAuthenticatorDoubleTest, WritesTheShortestTextThatReadsBack) {
    const DoubleCase& c = GetParam();
    const QString text = payloadText(Json(c.value));

    EXPECT_EQ(text, QString::fromLatin1(c.expected));
    const double readBack = std::strtod(text.toLatin1().constData(), nullptr);
    EXPECT_EQ(readBack, c.value);
    // Since -0.0 == 0.0 is true, the comparison above cannot notice a lost minus sign.
    EXPECT_EQ(std::signbit(readBack), std::signbit(c.value));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Doubles, SyncMessageAuthenticatorDoubleTest, ::testing::Values(
    DoubleCase{1.0, "1.0"},
    DoubleCase{0.25, "0.25"},
    DoubleCase{1e21, "1e+21"},
    DoubleCase{1e-7, "1e-7"},
    DoubleCase{0.0, "0.0"},
    DoubleCase{-0.0, "-0.0"},
    DoubleCase{-2.5, "-2.5"},
    DoubleCase{100.0, "100.0"},
    DoubleCase{123.456, "123.456"},
    DoubleCase{0.1 + 0.2, "0.30000000000000004"},
    DoubleCase{1e20, "100000000000000000000.0"},
    DoubleCase{1.2345678901234568e20, "123456789012345680000.0"},
    DoubleCase{1.5e21, "1.5e+21"},
    DoubleCase{-1e22, "-1e+22"},
    DoubleCase{1e-6, "0.000001"},
    DoubleCase{1.2345e-6, "0.0000012345"},
    DoubleCase{1.5e-7, "1.5e-7"},
    DoubleCase{5e-324, "5e-324"},
    DoubleCase{1.7976931348623157e308, "1.7976931348623157e+308"},
    DoubleCase{9007199254740993.0, "9007199254740992.0"}));
// clang-format on

TEST(SyncMessageAuthenticatorTest, RefusesValuesWithoutJsonText) {
    // JSON has no literal for NaN or infinity, and none for binary data, so canonicalize must
    // throw rather than write a substitute.
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(SyncMessageAuthenticator::canonicalize(std::nullopt, Json::array({value}), kTime, kMessageType),
                     FormatException);
    }
    EXPECT_THROW(SyncMessageAuthenticator::canonicalize(std::nullopt, Json::binary({1, 2}), kTime, kMessageType),
                 FormatException);
}

TEST(SyncMessageAuthenticatorTest, WritesDeeplyNestedPayloadsWithoutExhaustingTheStack) {
    // Code that recursed once per level would risk a stack overflow at this depth. That applies to
    // parsing and destroying the value as much as to writing it.
    constexpr qsizetype depth = 200000;
    const QByteArray text = QByteArray(depth, '[') + QByteArray(depth, ']');

    EXPECT_EQ(payloadText(parseJson(text)), QString::fromLatin1(text));
}

TEST(SyncMessageAuthenticatorTest, SignsWithHmacSha256InPaddedBase64) {
    // The non-ASCII characters make the signature depend on the text being encoded as UTF-8.
    const QString canonical =
        SyncMessageAuthenticator::canonicalize(std::nullopt, Json{{"name", "Pumpe Nord — ü"}}, kTime, kMessageType);
    // 32 bytes as stored by the key store, and a key longer than the hash block.
    for (const QByteArray& key : {QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"
                                                      "101112131415161718191a1b1c1d1e1f"),
                                  keyOf(100, '\xAA')}) {
        // HMAC-SHA256 first hashes keys longer than its 64-byte block, so the 100-byte key takes a
        // different route from the 32-byte one.
        const QString signature = SyncMessageAuthenticator::sign(canonical, key);

        EXPECT_EQ(signature, referenceSignature(canonical, key));
        // 32 bytes make ten full groups of three and a remainder of two, which gives 11 * 4 = 44
        // characters with a single = at the end.
        EXPECT_EQ(signature.size(), 44);
        EXPECT_TRUE(signature.endsWith(QLatin1Char('=')));
    }
}

TEST(SyncMessageAuthenticatorTest, VerifiesOnlyTheExactSignature) {
    const QString canonical = SyncMessageAuthenticator::canonicalize(std::nullopt, Json::object(), kTime, kMessageType);
    const QByteArray key = keyOf(32);
    const QString signature = SyncMessageAuthenticator::sign(canonical, key);
    QString lastAltered = signature;
    // The last character is the = padding, so writing A there is sure to change the signature
    // while keeping its length.
    lastAltered.back() = QLatin1Char('A');

    EXPECT_TRUE(SyncMessageAuthenticator::verify(canonical, signature, key));
    EXPECT_FALSE(SyncMessageAuthenticator::verify(canonical, QString(), key));
    EXPECT_FALSE(SyncMessageAuthenticator::verify(canonical, lastAltered, key));
    EXPECT_FALSE(SyncMessageAuthenticator::verify(canonical, signature + QLatin1Char('A'), key));
    EXPECT_FALSE(SyncMessageAuthenticator::verify(canonical, signature.chopped(1), key));
    // The signature covers the exact text: a trailing space breaks it even though it would mean
    // nothing to a JSON parser.
    EXPECT_FALSE(SyncMessageAuthenticator::verify(canonical + QLatin1Char(' '), signature, key));
    EXPECT_FALSE(SyncMessageAuthenticator::verify(canonical, signature, keyOf(32, 'j')));
}

TEST(SyncMessageAuthenticatorTest, RefusesKeysShorterThan32Bytes) {
    const QString canonical = SyncMessageAuthenticator::canonicalize(std::nullopt, Json::object(), kTime, kMessageType);
    // 31 is the longest length refused; the 32-byte key in the previous test is accepted.
    for (const qsizetype length : {0, 1, 31}) {
        const QByteArray key = keyOf(length);
        // A try block is used so that the message can be checked as well as the type. Reaching the
        // line after sign means that nothing was thrown.
        try {
            SyncMessageAuthenticator::sign(canonical, key);
            ADD_FAILURE() << "signed with a key of " << length << " bytes";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Signing key must be at least 32 bytes"));
        }
        // Even the true HMAC under the short key is refused: an empty stored key must not open the door.
        EXPECT_FALSE(SyncMessageAuthenticator::verify(canonical, referenceSignature(canonical, key), key));
    }
}

} // namespace
} // namespace tovrin
