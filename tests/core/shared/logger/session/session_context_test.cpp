/*
 * Checks how a PlatformSessionContextProvider gathers the facts about a session, and how the
 * resulting LogSessionContext is written as a map and as a text report. Device and package
 * information come from fakes whose values can be changed or made to throw, and the time comes
 * from a fake clock. Whatever cannot be read turns into "unknown" instead of making collect()
 * fail, and a second collect() on the same provider returns the first result. The two output forms
 * are tested on a fixed context that needs no provider.
 */
#include "core/shared/logger/session/platform_session_context_provider.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Both info and fail are looked at when read() is called, so a test can change them after the
// provider has been built.
class ContextDeviceInfo final : public DeviceInfoService {
public:
    DeviceInfo read() override {
        if (fail) {
            throw std::runtime_error("no device information");
        }
        return info;
    }
    // The first value becomes deviceModel and the last one deviceId. The three in between are
    // joined to osVersion as "Linux Debian GNU/Linux 12 (6.1.0-18-amd64)".
    DeviceInfo info{QStringLiteral("studio-pc"), QStringLiteral("Linux"), QStringLiteral("Debian GNU/Linux 12"),
                    QStringLiteral("6.1.0-18-amd64"), QStringLiteral("4c1d9e0f")};
    bool fail = false;
};

class ContextPackageInfo final : public PackageInfoProvider {
public:
    PackageInfo read() override {
        if (fail) {
            throw std::runtime_error("no package information");
        }
        return info;
    }
    PackageInfo info{QStringLiteral("Tovrin"), QStringLiteral("2.4.1"), QStringLiteral("318")};
    bool fail = false;
};

struct ProviderFixture {
    // Runs after the members below are initialised, so the clock already exists here.
    ProviderFixture() { clock->set(DateTime::local(2026, 3, 5, 9, 41, 7, 254)); }

    // Returns a new provider each time, with nothing collected yet, though all of them share the
    // same fakes and clock. A test about repeated collecting must therefore hold on to one
    // provider.
    PlatformSessionContextProvider provider() {
        return PlatformSessionContextProvider(QStringLiteral("prod"), QStringLiteral("en"), device, package, clock);
    }

    std::shared_ptr<ContextDeviceInfo> device = std::make_shared<ContextDeviceInfo>();
    std::shared_ptr<ContextPackageInfo> package = std::make_shared<ContextPackageInfo>();
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
};

LogSessionContext sampleContext() {
    LogSessionContext context;
    context.sessionId = QStringLiteral("sess-1772703667254000-1-a3f9");
    // The last two numbers are milliseconds and microseconds, so the time is written with the
    // fraction .254811 in both output forms.
    context.startedAt = DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811);
    context.appName = QStringLiteral("Tovrin");
    context.appVersion = QStringLiteral("2.4.1");
    context.buildNumber = QStringLiteral("318");
    context.envFlavor = QStringLiteral("prod");
    context.platform = QStringLiteral("linux");
    context.osVersion = QStringLiteral("Linux Debian GNU/Linux 12 (6.1.0-18-amd64)");
    context.deviceModel = QStringLiteral("studio-pc");
    context.deviceId = QStringLiteral("4c1d9e0f");
    context.locale = QStringLiteral("en");
    context.timezone = QStringLiteral("CET");
    return context;
}

TEST(SessionContextTest, CollectsEveryPartOnceAndKeepsIt) {
    ProviderFixture f;
    auto provider = f.provider();

    const LogSessionContext context = test::await(provider.collect());

    EXPECT_TRUE(context.sessionId.startsWith(QStringLiteral("sess-")));
    // The prefix alone has 5 characters, so this makes sure that a good part of the id follows it
    // without fixing its value.
    EXPECT_GT(context.sessionId.size(), 10);
    EXPECT_EQ(context.startedAt, DateTime::local(2026, 3, 5, 9, 41, 7, 254));
    EXPECT_EQ(context.appName, QStringLiteral("Tovrin"));
    EXPECT_EQ(context.appVersion, QStringLiteral("2.4.1"));
    EXPECT_EQ(context.buildNumber, QStringLiteral("318"));
    EXPECT_EQ(context.envFlavor, QStringLiteral("prod"));
    // Compared with the function and not with a fixed word, because the answer depends on the
    // system the tests run on.
    EXPECT_EQ(context.platform, platformName());
    EXPECT_EQ(context.osVersion, QStringLiteral("Linux Debian GNU/Linux 12 (6.1.0-18-amd64)"));
    EXPECT_EQ(context.deviceModel, QStringLiteral("studio-pc"));
    EXPECT_EQ(context.deviceId, QStringLiteral("4c1d9e0f"));
    EXPECT_EQ(context.locale, QStringLiteral("en"));
    EXPECT_FALSE(context.timezone.isEmpty());
    // The abbreviation is looked up for the start time and not for today, since it can differ
    // between summer and winter time.
    EXPECT_EQ(context.timezone, QTimeZone::systemTimeZone().abbreviation(context.startedAt.toQDateTime()));

    // Both the time and the computer name change after the first collect(). An equal second result
    // shows that the context is kept and not gathered again, so one session keeps one id and one
    // start time.
    f.clock->advance(3s);
    f.device->info.computerName = QStringLiteral("renamed");
    EXPECT_EQ(test::await(provider.collect()), context);
}

TEST(SessionContextTest, ThePlatformWordIsTheRealOne) {
#if defined(Q_OS_LINUX)
    EXPECT_EQ(platformName(), QStringLiteral("linux"));
#else
    GTEST_SKIP();
#endif
}

// Exceptions from either service must stay inside the provider. The platform is expected as
// "unknown" too, although its word does not come from the device information. Flavor and locale
// are given to the constructor, so they survive.
TEST(SessionContextTest, UnreadableInformationBecomesUnknown) {
    ProviderFixture f;
    f.device->fail = true;
    f.package->fail = true;

    // The provider is a temporary here; it lives until the end of the whole statement, and so
    // until the await has finished.
    const LogSessionContext context = test::await(f.provider().collect());

    for (const QString& value : {context.appName, context.appVersion, context.buildNumber, context.platform,
                                 context.osVersion, context.deviceModel, context.deviceId}) {
        EXPECT_EQ(value, QStringLiteral("unknown"));
    }
    EXPECT_TRUE(context.sessionId.startsWith(QStringLiteral("sess-")));
    EXPECT_EQ(context.envFlavor, QStringLiteral("prod"));
    EXPECT_EQ(context.locale, QStringLiteral("en"));
}

TEST(SessionContextTest, MissingServicesAndEmptyFieldsAlsoGiveUnknown) {
    auto clock = std::make_shared<test::FakeWallClock>();
    // Null services are allowed and lead to the same "unknown" as services that throw.
    PlatformSessionContextProvider bare(QStringLiteral("prod"), QStringLiteral("en"), nullptr, nullptr, clock);
    const LogSessionContext context = test::await(bare.collect());
    EXPECT_EQ(context.appName, QStringLiteral("unknown"));
    EXPECT_EQ(context.deviceModel, QStringLiteral("unknown"));

    ProviderFixture f;
    // Reading succeeds this time, but all texts are empty. Empty parts are replaced one by one,
    // which gives "unknown unknown (unknown)" for the system version. The device id is the
    // exception: it stays empty in the context, whereas a failed read makes it "unknown".
    f.device->info = DeviceInfo{};
    f.package->info.buildNumber.clear();
    const LogSessionContext partial = test::await(f.provider().collect());
    EXPECT_EQ(partial.buildNumber, QStringLiteral("unknown"));
    EXPECT_EQ(partial.osVersion, QStringLiteral("unknown unknown (unknown)"));
    EXPECT_EQ(partial.deviceModel, QStringLiteral("unknown"));
    EXPECT_EQ(partial.deviceId, QString()); // no machine id: shown as "-"
    EXPECT_EQ(partial.toMap()["deviceId"], "-");
}

TEST(SessionContextTest, MapFormKeepsItsKeyOrder) {
    // Compared as text, so a changed key order fails even when the values are right. The raw
    // strings use the delimiter j because the system version ends in a bracket followed by a
    // quote, which would close a plain raw string too early.
    EXPECT_EQ(
        toJsonText(sampleContext().toMap()),
        QStringLiteral(R"j({"sessionId":"sess-1772703667254000-1-a3f9","startedAt":"2026-03-05T09:41:07.254811",)j"
                       R"j("appName":"Tovrin","appVersion":"2.4.1","buildNumber":"318","envFlavor":"prod",)j"
                       R"j("platform":"linux","osVersion":"Linux Debian GNU/Linux 12 (6.1.0-18-amd64)",)j"
                       R"j("deviceModel":"studio-pc","deviceId":"4c1d9e0f","locale":"en","timezone":"CET"})j"));
}

TEST(SessionContextTest, ReportFormIsTenLines) {
    // Labels are padded to 13 characters so that the colons line up. The App line joins name,
    // version and build number. The Platform line puts the platform word before the system
    // version, which itself begins with the system name, hence "linux Linux". The text ends with a
    // line break.
    EXPECT_EQ(sampleContext().toReportString(), QStringLiteral("==== Session Info ====\n"
                                                               "Session ID   : sess-1772703667254000-1-a3f9\n"
                                                               "Started At   : 2026-03-05T09:41:07.254811\n"
                                                               "App          : Tovrin 2.4.1 (318)\n"
                                                               "Environment  : prod\n"
                                                               "Platform     : linux Linux Debian GNU/Linux 12 "
                                                               "(6.1.0-18-amd64)\n"
                                                               "Device       : studio-pc [4c1d9e0f]\n"
                                                               "Locale       : en\n"
                                                               "Timezone     : CET\n"
                                                               "======================\n"));
}

} // namespace
} // namespace tovrin
