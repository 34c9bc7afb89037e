// Log lines from the host arriving over the method channel.

#include "core/infrastructure/channels/channel_messenger.h"
#include "core/shared/logger/native_log_receiver.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

// Plays the host by calling the same channel the receiver listens on, then reads what was logged.
// The receiver is built but not started, so that tests about starting can look at it beforehand;
// the others call startQuietly() first.
class NativeLogReceiverTest : public ::testing::Test {
protected:
    // Starts the receiver and forgets what starting logged.
    void startQuietly() {
        // A successful start logs an entry of its own. It has to be cleared afterwards, or tests
        // that expect one entry or none would count it.
        receiver.start();
        capture.clear();
    }

    // Sends one call as the host does and checks the reply is the empty success every call gets.
    void send(const QString& method, const QVariant& arguments) {
        // Waits for the reply, so by the time send() returns the call has been handled and the
        // capture can be checked.
        const MethodResult reply = test::await(channel->invokeMethod(method, arguments));
        EXPECT_TRUE(reply.isSuccess());
        EXPECT_TRUE(reply.value().isNull());
    }

    // The order of these members matters: the channel comes from the messenger and the receiver is
    // built on the channel, so each must exist before the next. On destruction the receiver goes
    // first and the capture last.
    test::LogCapture capture;
    ChannelMessenger messenger;
    // One channel object serves both ends here: the receiver installs its handler on it, and
    // send() invokes methods on it.
    std::shared_ptr<MethodChannel> channel = messenger.methodChannel(NativeLogReceiver::channelName());
    NativeLogReceiver receiver{channel};
};

// One payload and the entry it should lead to. With no level, the test stops after checking that
// nothing was logged, and tag, message and data are not compared.
struct LineCase {
    const char* label;
    QVariantMap arguments;
    std::optional<LogLevel> level; // nullopt: nothing is logged
    const char* tag;
    const char* message;
    const char* data; // JSON text of the entry's data, "" for none
};

// Has to stay in the namespace of LineCase to be found by GoogleTest, which then shows the label
// for a failing row instead of the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

class NativeLogReceiverLineTest : public NativeLogReceiverTest, public ::testing::WithParamInterface<LineCase> {
protected:
    // The members of the base fixture are complete when this body runs, so the receiver can be
    // started here, and the test body begins with an empty capture.
    NativeLogReceiverLineTest() { startQuietly(); }
};

TEST_P(NativeLogReceiverLineTest, LogsTheLineUnderItsTag) {
    const LineCase& c = GetParam();
    send(QStringLiteral("log"), c.arguments);

    if (!c.level) {
        // Prints the messages that were logged by mistake, which a bare isEmpty() failure would
        // not show.
        EXPECT_TRUE(capture.entries().isEmpty()) << capture.messages().join(u'|').toStdString();
        return;
    }
    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, *c.level);
    EXPECT_EQ(entry.tag, std::optional<QString>(QString::fromUtf8(c.tag)));
    EXPECT_EQ(entry.message, QString::fromUtf8(c.message));
    // An entry without data is turned into an empty string, so it can be compared with the "" in
    // the table. This also catches data that appears where none is expected.
    EXPECT_EQ(entry.data ? toJsonText(*entry.data) : QString(), QString::fromUtf8(c.data));
}

// If a key is given twice, the later pair replaces the earlier one. The map sorts its keys, so the
// order of the pairs has no influence.
QVariantMap line(std::initializer_list<std::pair<QString, QVariant>> items) {
    QVariantMap map;
    for (const auto& [key, value] : items) {
        map.insert(key, value);
    }
    return map;
}

// The tag is trimmed, and a line whose tag is missing or blank is dropped even at level "e".
// Levels are single letters in either case; the full word "error" is not recognised and falls back
// to debug, as does a missing level. Data keys come out sorted, so adapter, up, metric is expected
// as adapter, metric, up. Integer keys 1 and 20 become "1" and "20". Data that is not a map is
// left out, but its line is still logged.
INSTANTIATE_TEST_SUITE_P(
    NativeLogReceiverTest, NativeLogReceiverLineTest,
    ::testing::Values(
        LineCase{"paddedTagUpperLevel",
                 line({{QStringLiteral("tag"), QStringLiteral("  NativeNet.Windows  ")},
                       {QStringLiteral("level"), QStringLiteral("W")},
                       {QStringLiteral("message"), QStringLiteral("x")}}),
                 LogLevel::warning, "NativeNet.Windows", "x", ""},
        LineCase{"error",
                 line({{QStringLiteral("tag"), QStringLiteral("NativeNet.Firewall")},
                       {QStringLiteral("level"), QStringLiteral("e")},
                       {QStringLiteral("message"), QStringLiteral("rule missing")}}),
                 LogLevel::error, "NativeNet.Firewall", "rule missing", ""},
        LineCase{"info",
                 line({{QStringLiteral("tag"), QStringLiteral("NativeNet.Windows")},
                       {QStringLiteral("level"), QStringLiteral("i")},
                       {QStringLiteral("message"), QStringLiteral("up")}}),
                 LogLevel::info, "NativeNet.Windows", "up", ""},
        LineCase{"fullWordLevelIsDebug",
                 line({{QStringLiteral("tag"), QStringLiteral("T")},
                       {QStringLiteral("level"), QStringLiteral("error")},
                       {QStringLiteral("message"), QStringLiteral("m")}}),
                 LogLevel::debug, "T", "m", ""},
        LineCase{"missingLevelAndMessage", line({{QStringLiteral("tag"), QStringLiteral("T")}}), LogLevel::debug, "T",
                 "", ""},
        LineCase{
            "noTag",
            line({{QStringLiteral("level"), QStringLiteral("e")}, {QStringLiteral("message"), QStringLiteral("lost")}}),
            std::nullopt, "", "", ""},
        LineCase{"spacesOnlyTag",
                 line({{QStringLiteral("tag"), QStringLiteral("   ")},
                       {QStringLiteral("level"), QStringLiteral("e")},
                       {QStringLiteral("message"), QStringLiteral("lost")}}),
                 std::nullopt, "", "", ""},
        LineCase{"data",
                 line({{QStringLiteral("tag"), QStringLiteral("T")},
                       {QStringLiteral("level"), QStringLiteral("i")},
                       {QStringLiteral("message"), QStringLiteral("m")},
                       {QStringLiteral("data"), QVariantMap{{QStringLiteral("adapter"), QStringLiteral("Ethernet")},
                                                            {QStringLiteral("up"), true},
                                                            {QStringLiteral("metric"), 25}}}}),
                 LogLevel::info, "T", "m", R"({"adapter":"Ethernet","metric":25,"up":true})"},
        LineCase{"integerDataKeysBecomeText",
                 line({{QStringLiteral("tag"), QStringLiteral("T")},
                       {QStringLiteral("level"), QStringLiteral("i")},
                       {QStringLiteral("message"), QStringLiteral("m")},
                       {QStringLiteral("data"),
                        QVariant::fromValue(QMap<int, QVariant>{{1, QStringLiteral("a")},
                                                                {20, QVariantList{1, QStringLiteral("b")}}})}}),
                 LogLevel::info, "T", "m", R"({"1":"a","20":[1,"b"]})"},
        LineCase{"nonMapDataIsNoData",
                 line({{QStringLiteral("tag"), QStringLiteral("T")},
                       {QStringLiteral("level"), QStringLiteral("i")},
                       {QStringLiteral("message"), QStringLiteral("m")},
                       {QStringLiteral("data"), QStringLiteral("text")}}),
                 LogLevel::info, "T", "m", ""}),
    [](const ::testing::TestParamInfo<LineCase>& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(NativeLogReceiverTest, MapsWithOtherKeyTypesAreRead) {
    startQuietly();
    // A QVariantHash is a different variant type from the QVariantMap used elsewhere, so a
    // receiver that accepted just the latter would lose this line.
    QVariantHash hash{{QStringLiteral("tag"), QStringLiteral("T")}, {QStringLiteral("message"), QStringLiteral("m")}};
    send(QStringLiteral("log"), hash);
    EXPECT_EQ(capture.messages(), QStringList{QStringLiteral("m")});
}

TEST_F(NativeLogReceiverTest, OtherMethodsAndNonMapArgumentsLogNothing) {
    startQuietly();
    // The arguments would make a valid log line, so the method name is the one reason for nothing
    // to be logged.
    send(QStringLiteral("flush"),
         line({{QStringLiteral("tag"), QStringLiteral("T")}, {QStringLiteral("message"), QStringLiteral("m")}}));
    // Neither a text nor an invalid QVariant counts as a damaged payload: they are ignored without
    // a warning, unlike the maps with wrongly typed fields in the next test.
    send(QStringLiteral("log"), QStringLiteral("not a map"));
    send(QStringLiteral("log"), QVariant());
    EXPECT_TRUE(capture.entries().isEmpty());
}

// A tag or message of the wrong type is not converted to text: the whole line is given up and a
// warning takes its place. This differs from a missing message, which is logged as an empty one.
// The host is not told, since send() still expects an empty success.
TEST_F(NativeLogReceiverTest, UnreadablePayloadIsReportedAndStillAnswered) {
    startQuietly();
    send(QStringLiteral("log"), line({{QStringLiteral("tag"), 42}, {QStringLiteral("message"), QStringLiteral("m")}}));
    send(QStringLiteral("log"),
         line({{QStringLiteral("tag"), QStringLiteral("T")}, {QStringLiteral("message"), QVariantList{1}}}));

    const auto warnings = capture.withMessage(QStringLiteral("Failed to parse native log payload"));
    ASSERT_EQ(warnings.size(), 2);
    // Two warnings and two entries in total mean that the broken lines themselves were not logged
    // as well.
    EXPECT_EQ(capture.entries().size(), 2);
    EXPECT_EQ(warnings[0].level, LogLevel::warning);
    EXPECT_EQ(warnings[0].tag, std::optional<QString>(QStringLiteral("NativeLogReceiver")));
    // The type named is that of the whole payload, not of the field that could not be read.
    EXPECT_EQ(toJsonText(warnings[0].data.value()), QStringLiteral(R"({"rawType":"QVariantMap"})"));
    EXPECT_TRUE(warnings[0].exception.has_value());
}

// Starts the receiver directly, because startQuietly() would clear the very entry that is counted
// here. The second start() must return without logging, so finding one "attached" entry shows that
// it did nothing.
TEST_F(NativeLogReceiverTest, StartingTwiceInstallsOnce) {
    EXPECT_FALSE(receiver.isStarted());
    EXPECT_FALSE(channel->hasMethodCallHandler());

    receiver.start();
    receiver.start();

    EXPECT_TRUE(receiver.isStarted());
    EXPECT_TRUE(channel->hasMethodCallHandler());
    const auto attached = capture.withMessage(QStringLiteral("Native log receiver attached"));
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached[0].level, LogLevel::info);
    EXPECT_EQ(attached[0].tag, std::optional<QString>(QStringLiteral("NativeLogReceiver")));
    EXPECT_EQ(toJsonText(attached[0].data.value()), QStringLiteral(R"({"channel":"com.velkora/native_logger"})"));
}

TEST_F(NativeLogReceiverTest, WithoutMessengerStartOnlyWarns) {
    // A null channel stands for a messenger that is not ready. The receiver must not count as
    // started then, and has to report the reason in a warning instead of failing.
    NativeLogReceiver detached(nullptr);
    detached.start();

    EXPECT_FALSE(detached.isStarted());
    const auto skipped =
        capture.withMessage(QStringLiteral("Native log receiver skipped — binary messenger not ready (test env?)"));
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].level, LogLevel::warning);
    EXPECT_EQ(skipped[0].data.value()["channel"], "com.velkora/native_logger");
    // Just the type is checked, so the explanation can be reworded without breaking this test.
    EXPECT_TRUE(skipped[0].data.value()["detail"].is_string());
}

TEST_F(NativeLogReceiverTest, LinesBeforeTheLoggerExistsAreDropped) {
    startQuietly();
    // Comes after startQuietly(), so the handler is installed and the call does reach the
    // receiver. With no logger to write to, the line is lost, but the host must still get its
    // success reply.
    AppLogger::uninstall();
    // Makes sure that the logger is really gone; otherwise the empty capture at the end would
    // prove nothing about this case.
    ASSERT_EQ(AppLogger::coreLogger(), nullptr);
    send(QStringLiteral("log"), line({{QStringLiteral("tag"), QStringLiteral("T")},
                                      {QStringLiteral("level"), QStringLiteral("e")},
                                      {QStringLiteral("message"), QStringLiteral("m")}}));
    EXPECT_TRUE(capture.entries().isEmpty());
}

} // namespace
} // namespace tovrin
