// Setting up the global state-holder observer: configuration, factory, adapter and the one-time
// initialisation, end to end through real state holders.

#include "core/presentation/state/cubit.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/presentation/state/observers/bloc_observer_adapter.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

struct TemplateState {
    int count = 0;
    QString note;

    // The first arg() fills %1, the lowest marker, and the second fills %2. The count goes in
    // first and is only digits, so it cannot bring in a marker that the note would then replace.
    QString toString() const { return QStringLiteral("TemplateState(count: %1, note: %2)").arg(count).arg(note); }
    bool operator==(const TemplateState&) const = default;
};

class TemplateCubit : public Cubit<TemplateState> {
public:
    TemplateCubit() : Cubit(TemplateState{}) {}
    void set(int count, const QString& note = {}) { emitState(TemplateState{count, note}); }
};

// The configuration is a process-wide singleton that refuses a second initialize, so each test has
// to start and end with it reset. Otherwise the set-up of one test would make the next one throw.
class BlocConfigImplTest : public ::testing::Test {
protected:
    void SetUp() override { BlocConfigImpl::instance().resetForTests(); }
    void TearDown() override {
        BlocConfigImpl::instance().resetForTests();
        // Runs what the test left queued while the capture member still exists; members are
        // destroyed only after TearDown.
        test::drainEventLoop();
    }

    test::LogCapture capture;
};

TEST(ObserverConfigTest, ConstantsAndTextForm) {
    EXPECT_EQ(ObserverConfig::kProduction.toString(),
              QStringLiteral("ObserverConfig(production: true, verbose: false, performanceMonitoring: false, "
                             "threshold: 100ms)"));
    EXPECT_EQ(ObserverConfig::kDevelopment.toString(),
              QStringLiteral("ObserverConfig(production: false, verbose: true, performanceMonitoring: true, "
                             "threshold: 100ms)"));
    EXPECT_NE(ObserverConfig::kProduction, ObserverConfig::kDevelopment);
    EXPECT_EQ(ObserverConfig::kProduction, (ObserverConfig{true, false, false, std::chrono::milliseconds(100)}));
    // Differs from the production constant in the threshold alone, which shows that the threshold
    // takes part in the comparison.
    EXPECT_NE(ObserverConfig::kProduction, (ObserverConfig{true, false, false, std::chrono::milliseconds(5)}));
}

TEST_F(BlocConfigImplTest, CreatesTheObserversTheConfigurationAsksFor) {
    struct Case {
        const char* name;
        ObserverConfig config;
        bool verbose;
        bool monitor;
    };
    // The third case turns monitoring on with verbose off, so the two switches are seen to work
    // independently; its threshold is left to the default.
    const std::vector<Case> cases = {
        {"production", ObserverConfig::kProduction, false, false},
        {"development", ObserverConfig::kDevelopment, true, true},
        {"monitoring only", ObserverConfig{false, false, true}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlocConfigImpl& config = BlocConfigImpl::instance();
        // Needed on every pass, since initialize throws when the configuration is already set up.
        config.resetForTests();
        EXPECT_FALSE(config.isInitialized());
        config.initialize(c.config);
        EXPECT_TRUE(config.isInitialized());
        ASSERT_NE(config.lifecycleObserver(), nullptr);
        EXPECT_EQ(config.lifecycleObserver()->verbose(), c.verbose);
        EXPECT_EQ(config.performanceMonitor() != nullptr, c.monitor);
        // Initialising must also install the adapter as the global observer of all state holders;
        // without it no cubit would report to the observers created above.
        EXPECT_NE(dynamic_cast<BlocObserverAdapter*>(CubitBase::observer().get()), nullptr);
    }
}

TEST_F(BlocConfigImplTest, ASecondInitializeThrows) {
    BlocConfigImpl::instance().initialize(ObserverConfig::kProduction);
    // A plain try block instead of EXPECT_THROW, because the message is checked too. FAIL() covers
    // the case where nothing is thrown.
    try {
        BlocConfigImpl::instance().initialize(ObserverConfig::kDevelopment);
        FAIL() << "no error";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("BlocConfig already initialized. Call reset() first."));
    }
    EXPECT_FALSE(BlocConfigImpl::instance().lifecycleObserver()->verbose()); // the first set-up stays
}

TEST_F(BlocConfigImplTest, ProductionLeavesOnlyBreadcrumbsAndErrorLines) {
    BlocConfigImpl::instance().initialize(ObserverConfig::kProduction);
    TemplateCubit cubit;
    // Anything queued while the cubit was constructed is delivered here, before the first change.
    test::drainEventLoop();
    cubit.set(1);
    cubit.addError(std::make_exception_ptr(std::runtime_error("boom")));
    cubit.close();

    // Creation, change and close log no line in production; only the error does. The change and
    // the error each leave a breadcrumb, checked below.
    EXPECT_EQ(capture.messages(), QStringList{QStringLiteral("Bloc error")});
    QStringList crumbs;
    for (const Breadcrumb& crumb : capture.breadcrumbs()->snapshot()) {
        crumbs << crumb.message;
    }
    EXPECT_EQ(crumbs, (QStringList{QStringLiteral("TemplateCubit: TemplateState(count: 1, note: )"),
                                   QStringLiteral("TemplateCubit: boom")}));
}

TEST_F(BlocConfigImplTest, DevelopmentLogsTheWholeLifeWithFormattedStates) {
    BlocConfigImpl::instance().initialize(ObserverConfig::kDevelopment);
    TemplateCubit cubit;
    test::drainEventLoop();
    cubit.set(2, QString(250, QLatin1Char('n'))); // long: summarised
    cubit.close();

    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("Bloc created"), QStringLiteral("State transition"),
                                               QStringLiteral("Bloc closed")}));
    EXPECT_EQ(capture.entries()[0].data->at("initialState").get<QString>(),
              QStringLiteral("TemplateState(count: 0, note: )"));
    // The note alone has 250 characters, past the formatter's limit of 200, and the text holds no
    // status, enum value or brace group to pick out, so only the type name remains.
    EXPECT_EQ(capture.entries()[1].data->at("nextState").get<QString>(), QStringLiteral("TemplateState(...)"));
    // Only the one change counts; creating and closing the cubit do not.
    EXPECT_EQ(BlocConfigImpl::instance().performanceMonitor()->transitionCount(QStringLiteral("TemplateCubit")), 1);
}

TEST_F(BlocConfigImplTest, TheHundredFiftiethChangeOfATypeWarns) {
    BlocConfigImpl::instance().initialize(ObserverConfig{false, false, true});
    TemplateCubit cubit;
    // Values start at 1 because the initial count is 0, so each call brings a state that differs
    // from the one before and the loop makes 149 real changes.
    for (int i = 1; i <= 149; ++i) {
        cubit.set(i);
    }
    EXPECT_TRUE(capture.withMessage(QStringLiteral("High transition count detected")).isEmpty());
    cubit.set(150);
    const auto warnings = capture.withMessage(QStringLiteral("High transition count detected"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].data->at("bloc").get<QString>(), QStringLiteral("TemplateCubit"));
    EXPECT_EQ(warnings[0].data->at("transition_count").get<int>(), 150);
}

TEST_F(BlocConfigImplTest, SafeEmitAfterCloseLogsNothing) {
    // Makes safeEmit callable from the test; its result tells whether the value was emitted.
    class ClosingCubit : public Cubit<int> {
    public:
        ClosingCubit() : Cubit(0) {}
        bool trySet(int value) { return safeEmit(value); }
    };
    BlocConfigImpl::instance().initialize(ObserverConfig::kDevelopment);
    ClosingCubit cubit;
    cubit.close();
    capture.clear();
    // Breadcrumbs are compared with this count, so the check holds whether or not clear() empties
    // them too.
    const int crumbsBefore = capture.breadcrumbs()->snapshot().size();

    EXPECT_FALSE(cubit.trySet(1));
    EXPECT_TRUE(capture.entries().isEmpty());
    EXPECT_EQ(capture.breadcrumbs()->snapshot().size(), crumbsBefore);
}

} // namespace
} // namespace tovrin
