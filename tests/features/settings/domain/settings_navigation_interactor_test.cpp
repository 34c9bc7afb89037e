/*
 * Checks that the interactor's three settings entries reach the navigator as a back call followed
 * by a push of the right route, and that an interactor without a navigator logs a message instead
 * of crashing. The recording navigator writes both kinds of call into one list, so the order can
 * be compared as well as the arguments. The parameterised test takes a case, runs its lambda on
 * the interactor and reads that list back.
 */
#include "features/settings/domain/navigation/settings_navigation_interactor.h"
#include "features/settings/domain/navigation/settings_navigator.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QObject>

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

// Records what was asked of the router, in order.
class RecordingNavigator final : public SettingsNavigator {
public:
    void back(QObject* context) override { calls.append({QStringLiteral("back"), context}); }
    void pushNamed(QObject* context, const QString& routeName) override {
        calls.append({QStringLiteral("push ") + routeName, context});
    }

    // Kept as one list for both methods, since two separate lists would not show a push that came
    // before the back.
    QList<QPair<QString, QObject*>> calls;
};

struct EntryCase {
    const char* name;
    std::function<void(const SettingsNavigationInteractor&, QObject*)> open;
    const char* route;
};

class SettingsNavigationInteractorTest : public ::testing::TestWithParam<EntryCase> {};

// Every entry closes the drawer first, then opens its screen, both from the same context.
TEST_P(SettingsNavigationInteractorTest, ClosesTheDrawerThenPushesTheNamedRoute) {
    auto navigator = std::make_shared<RecordingNavigator>();
    const SettingsNavigationInteractor interactor(navigator);
    QObject context;

    GetParam().open(interactor, &context);

    // An ASSERT, because the checks below index entries 0 and 1 and must not run on a shorter
    // list.
    ASSERT_EQ(navigator->calls.size(), 2);
    EXPECT_EQ(navigator->calls[0].first, QStringLiteral("back"));
    EXPECT_EQ(navigator->calls[0].second, &context);
    // For the storage entry this compares with "push storageFolder", the prefix the navigator adds
    // when recording.
    EXPECT_EQ(navigator->calls[1].first, QStringLiteral("push ") + QString::fromLatin1(GetParam().route));
    EXPECT_EQ(navigator->calls[1].second, &context);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsNavigationInteractorTest,
    ::testing::Values(
        EntryCase{"diagnosticLogs", [](const SettingsNavigationInteractor& i, QObject* c) { i.openDiagnosticLogs(c); },
                  "diagnosticLogs"},
        EntryCase{"storageFolder", [](const SettingsNavigationInteractor& i, QObject* c) { i.openStorageFolder(c); },
                  "storageFolder"},
        EntryCase{"privacyPolicy", [](const SettingsNavigationInteractor& i, QObject* c) { i.openPrivacyPolicy(c); },
                  "privacyPolicy"}),
    [](const ::testing::TestParamInfo<EntryCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SettingsNavigationInteractorWithoutRouterTest, LogsInsteadOfCrashing) {
    // Set up before the call, so that the capture is in place when the message is written.
    test::LogCapture logs;
    const SettingsNavigationInteractor interactor(nullptr);
    QObject context;
    interactor.openPrivacyPolicy(&context);
    EXPECT_EQ(logs.withMessage(QStringLiteral("No navigator to open a settings screen")).size(), 1);
}

} // namespace
} // namespace tovrin
