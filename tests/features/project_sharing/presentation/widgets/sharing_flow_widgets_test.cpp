/*
 * Checks the animated pieces shared by the sharing dialogs on virtual time: entrances, the step
 * switcher, smooth progress, the error block and the sync steps. The fixture registers a
 * FakeScheduler in the global service locator, and each test puts its widgets into a visible
 * window, starts an animation and moves the scheduler forward by exact amounts. What a widget's
 * animation has done is mostly read back from the SharingTransformEffect installed on it as its
 * graphics effect.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_syncing_step_widget.h"
#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_error_dialog_widget.h"
#include "features/project_sharing/presentation/widgets/sharing_transform_effect.h"
#include "features/project_sharing/presentation/widgets/smooth_progress.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using std::chrono::milliseconds;

// Virtual time for every animation of the shared sharing widgets.
struct SharingWidgetsFixture : ::testing::Test {
    // Kept here as well as in the locator, so that tests advance the very instance the animations
    // run on.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    SharingWidgetsFixture() {
        sl().reset();
        sl().registerSingleton<Scheduler>(scheduler);
        window->resize(420, 400);
        // A layout built with a parent installs itself on that widget and is owned by it, which is
        // why the pointer is dropped and shownChild() can ask for window->layout().
        new QVBoxLayout(window.get());
        window->show();
    }
    ~SharingWidgetsFixture() override {
        // The order matters: the window takes its child widgets down first, then the events they
        // left behind run while the scheduler is still registered, and only then is the locator
        // emptied.
        window.reset();
        test::drainEventLoop();
        sl().reset();
    }

    // The layout reparents the child to the window, which then owns it. The explicit show() makes
    // it visible at once, since a layout shows new widgets of a visible parent only on a later
    // event loop turn.
    QWidget* shownChild(QWidget* child) {
        window->layout()->addWidget(child);
        child->show();
        return child;
    }
    // Gives null when the widget has no graphics effect or one of another class. Tests that
    // dereference the result directly rely on the call before having installed the effect.
    static SharingTransformEffect* effectOf(QWidget* widget) {
        return qobject_cast<SharingTransformEffect*>(widget->graphicsEffect());
    }
    // Draining after the step delivers what the scheduler's ticks queued, so expectations see the
    // settled state.
    void advance(milliseconds by) {
        scheduler->advance(by);
        test::drainEventLoop();
    }
};

TEST_F(SharingWidgetsFixture, EntrancesWaitTheirDelayAndArriveInPlace) {
    struct Case {
        const char* label;
        bool button;
        milliseconds delay;
        // The offsetYFactor expected at the start: 0.20 for buttons, 0.15 for texts.
        qreal slide;
    };
    const std::vector<Case> cases = {
        {"button, no delay", true, milliseconds(0), 0.20},
        {"button, 200 ms", true, milliseconds(200), 0.20},
        {"text, no delay", false, milliseconds(0), 0.15},
        {"text, 200 ms", false, milliseconds(200), 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QWidget* target = shownChild(new QPushButton(QStringLiteral("Go")));
        // The scheduler is not rewound between cases, so the end of each entrance has to be
        // counted from here.
        const milliseconds start = scheduler->elapsed();
        if (c.button) {
            SharingAnimationConstants::buttonEntrance(target, c.delay);
        } else {
            SharingAnimationConstants::textEntrance(target, c.delay);
        }
        SharingTransformEffect* effect = effectOf(target);
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);
        EXPECT_DOUBLE_EQ(effect->offsetYFactor(), c.slide);
        if (c.delay.count() == 0) {
            advance(milliseconds(16));
            EXPECT_GT(effect->opacity(), 0.0);
            EXPECT_LT(effect->offsetYFactor(), c.slide);
        } else {
            // Exactly at the end of the delay the widget still holds its starting pose; 20 ms
            // later it must be moving.
            advance(c.delay);
            EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);
            EXPECT_DOUBLE_EQ(effect->offsetYFactor(), c.slide);
            advance(milliseconds(20));
            EXPECT_GT(effect->opacity(), 0.0);
        }
        // Goes to 400 ms past the delay, whatever was spent above. With a 200 ms delay 220 ms are
        // gone, leaving 200 + 400 - 220 = 380; without a delay 16 ms are gone, leaving 384.
        advance(start + c.delay + milliseconds(400) - scheduler->elapsed());
        EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
        EXPECT_DOUBLE_EQ(effect->offsetYFactor(), 0.0);
        // A disabled graphics effect leaves the widget to be painted normally, so an arrived
        // widget no longer goes through it.
        EXPECT_FALSE(effect->isEnabled());
        delete target;
    }
}

TEST_F(SharingWidgetsFixture, AnEntranceWaitsForItsWidgetToBeShown) {
    auto* target = new QLabel(QStringLiteral("Later"));
    // An explicit hide stops the layout from showing the label when it joins the visible window.
    target->hide();
    window->layout()->addWidget(target);
    SharingAnimationConstants::textEntrance(target, milliseconds(0));
    // Far longer than the 400 ms an entrance takes, yet nothing moves: the time counts from
    // show(), not from the call.
    advance(milliseconds(1000));
    EXPECT_DOUBLE_EQ(effectOf(target)->opacity(), 0.0);
    target->show();
    advance(milliseconds(400));
    EXPECT_DOUBLE_EQ(effectOf(target)->opacity(), 1.0);
}

TEST_F(SharingWidgetsFixture, TheIconEntranceGrowsFromHalfSize) {
    QWidget* icon = shownChild(new QLabel(QStringLiteral("*")));
    SharingAnimationConstants::iconEntrance(icon);
    EXPECT_DOUBLE_EQ(effectOf(icon)->scale(), 0.5);
    EXPECT_DOUBLE_EQ(effectOf(icon)->opacity(), 0.0);
    advance(milliseconds(200));
    EXPECT_GT(effectOf(icon)->scale(), 0.5);
    EXPECT_LT(effectOf(icon)->scale(), 1.0);
    advance(milliseconds(200));
    EXPECT_DOUBLE_EQ(effectOf(icon)->scale(), 1.0);
    EXPECT_DOUBLE_EQ(effectOf(icon)->opacity(), 1.0);
}

TEST_F(SharingWidgetsFixture, TheFadeSlideTransitionPlacesItsChild) {
    QWidget* child = shownChild(new QLabel(QStringLiteral("Card")));
    // Opacity follows the animation value directly, but the slide is eased: at 0.5 it is 0.04 *
    // 0.125 = 0.005, an eighth of the start rather than half.
    const struct {
        qreal animation;
        qreal opacity;
        qreal slide;
    } cases[] = {{0.0, 0.0, 0.04}, {0.5, 0.5, 0.04 * 0.125}, {1.0, 1.0, 0.0}};
    for (const auto& c : cases) {
        // The builder poses the child for a given position, so no time has to pass between the
        // cases.
        SharingAnimationConstants::fadeSlideTransitionBuilder(child, c.animation);
        EXPECT_DOUBLE_EQ(effectOf(child)->opacity(), c.opacity);
        EXPECT_NEAR(effectOf(child)->offsetYFactor(), c.slide, 1e-9);
    }
    EXPECT_FALSE(effectOf(child)->isEnabled());
}

TEST_F(SharingWidgetsFixture, TheSwitcherCrossFadesANewKeyAndReplacesTheSameKeyAtOnce) {
    for (const auto transition :
         {KeyedStepSwitcher::Transition::fadeSlide, KeyedStepSwitcher::Transition::heightReveal}) {
        auto* switcher = new KeyedStepSwitcher(milliseconds(300), transition);
        shownChild(switcher);
        // A QPointer turns null when its widget is destroyed, which shows when the switcher
        // disposes of a step.
        QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
        // With no earlier step to fade from, the first one appears without a switch.
        switcher->setStep(QStringLiteral("a"), first);
        EXPECT_FALSE(switcher->isSwitching());
        EXPECT_TRUE(first->isVisible());

        QPointer<QWidget> second = new QLabel(QStringLiteral("second"));
        switcher->setStep(QStringLiteral("b"), second);
        EXPECT_TRUE(switcher->isSwitching());
        EXPECT_EQ(switcher->currentKey(), QStringLiteral("b"));
        // Halfway through the 300 ms both steps must still exist, each partly transparent.
        advance(milliseconds(150));
        ASSERT_NE(first, nullptr);
        EXPECT_GT(effectOf(second)->opacity(), 0.0);
        EXPECT_LT(effectOf(second)->opacity(), 1.0);
        EXPECT_LT(effectOf(first)->opacity(), 1.0);
        advance(milliseconds(150));
        EXPECT_FALSE(switcher->isSwitching());
        // Deferred deletions are delivered explicitly, because ordinary event processing can leave
        // them queued.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(first, nullptr);
        EXPECT_DOUBLE_EQ(effectOf(second)->opacity(), 1.0);

        QPointer<QWidget> third = new QLabel(QStringLiteral("third"));
        // The key is still "b", so the new view takes over without a fade and the old one is
        // disposed of.
        switcher->setStep(QStringLiteral("b"), third);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(switcher->isSwitching());
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(switcher->currentView(), third.data());
        delete switcher;
    }
}

TEST_F(SharingWidgetsFixture, SmoothProgressAnimatesToTheNewClampedValue) {
    std::vector<qreal> frames;
    // The starting value 1.5 is clamped to 1.0 and reported once from the constructor, before any
    // time passes.
    SmoothProgress progress(
        1.5, [&frames](qreal value) { frames.push_back(value); }, milliseconds(600),
        SharingAnimationConstants::easeOut());
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_DOUBLE_EQ(frames.back(), 1.0);
    progress.setValue(0.5);
    advance(milliseconds(300));
    EXPECT_LT(progress.animatedValue(), 1.0);
    EXPECT_GT(progress.animatedValue(), 0.5);
    advance(milliseconds(300));
    EXPECT_DOUBLE_EQ(progress.animatedValue(), 0.5);
    // The count includes the initial report, so at least 30 frames came within 600 ms, one every
    // 20 ms or denser.
    EXPECT_GT(frames.size(), 30U);
    const size_t settled = frames.size();
    // A target equal to the settled value must not report any further frames.
    progress.setValue(0.5);
    advance(milliseconds(600));
    EXPECT_EQ(frames.size(), settled);
    progress.setValue(-3);
    advance(milliseconds(600));
    EXPECT_DOUBLE_EQ(progress.animatedValue(), 0.0);
}

TEST_F(SharingWidgetsFixture, TheErrorBlockShowsItsTextsRunsItsActionsAndShakesOnce) {
    int primary = 0;
    int secondary = 0;
    auto* block = new SharingErrorDialogWidget(
        QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("Retry"), [&primary] { ++primary; },
        QStringLiteral("Edit"), [&secondary] { ++secondary; });
    shownChild(block);
    EXPECT_EQ(block->titleLabel()->text(), QStringLiteral("Title"));
    EXPECT_EQ(block->messageLabel()->text(), QStringLiteral("Message"));
    EXPECT_EQ(block->primaryButton()->accessibleName(), QStringLiteral("Retry"));
    EXPECT_EQ(block->secondaryButton()->accessibleName(), QStringLiteral("Edit"));
    block->primaryButton()->click();
    block->secondaryButton()->click();
    EXPECT_EQ(primary, 1);
    EXPECT_EQ(secondary, 1);
    // The shake starts by itself once the block is shown; 48 ms in, the icon is off its place, and
    // by 448 ms it is back with its effect switched off.
    advance(milliseconds(48));
    ASSERT_NE(effectOf(block->icon()), nullptr);
    EXPECT_NE(effectOf(block->icon())->offsetX(), 0.0);
    advance(milliseconds(400));
    EXPECT_DOUBLE_EQ(effectOf(block->icon())->offsetX(), 0.0);
    EXPECT_FALSE(effectOf(block->icon())->isEnabled());
}

TEST_F(SharingWidgetsFixture, TheSyncedStepIsTitledByTheSyncFeature) {
    for (const bool syncOn : {true, false}) {
        auto* step = new SyncedStepContentWidget(syncOn);
        shownChild(step);
        // Both labels are looked up by object name, so renaming them in the widget breaks this
        // test.
        EXPECT_EQ(step->findChild<QLabel*>(QStringLiteral("syncedStepTitle"))->text(),
                  tovrin::tr(syncOn ? QStringLiteral("projectSynced") : QStringLiteral("allDataImported")));
        EXPECT_EQ(step->findChild<QLabel*>(QStringLiteral("percentComplete"))->text(),
                  tovrin::tr(QStringLiteral("percentComplete"), {{QStringLiteral("percent"), QStringLiteral("100")}}));
        delete step;
    }
}

TEST_F(SharingWidgetsFixture, TheSyncingStepShowsARoundedClampedPercentage) {
    // Builds the expected text through the same translation as the widget, so the test does not
    // depend on the wording.
    const auto percentText = [](const char* percent) {
        return tovrin::tr(QStringLiteral("percentComplete"),
                          {{QStringLiteral("percent"), QString::fromLatin1(percent)}});
    };
    // A total of zero gives 0 instead of a division, and 15 of 10 is capped at 1.
    EXPECT_DOUBLE_EQ(FlowDialogSyncingStepWidget::progressValue(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(FlowDialogSyncingStepWidget::progressValue(15, 10), 1.0);
    // 47.9 percent rounds to 48, where truncation would give 47.
    EXPECT_EQ(FlowDialogSyncingStepWidget::percentFor(0.479), 48);
    EXPECT_EQ(FlowDialogSyncingStepWidget::percentFor(1.2), 100);
    EXPECT_EQ(FlowDialogSyncingStepWidget::percentFor(-0.2), 0);

    auto* empty = new FlowDialogSyncingStepWidget(0, 0);
    shownChild(empty);
    EXPECT_EQ(empty->percentLabel()->text(), percentText("0"));

    auto* step = new FlowDialogSyncingStepWidget(479, 1000);
    shownChild(step);
    EXPECT_EQ(step->percentLabel()->text(), percentText("48"));
    EXPECT_DOUBLE_EQ(step->barValue(), 0.479);
    // The bar travels from 0.479 to 0.9 over 600 ms, so at 300 ms it must lie strictly between
    // them.
    step->setProgress(900, 1000);
    advance(milliseconds(300));
    EXPECT_GT(step->barValue(), 0.479);
    EXPECT_LT(step->barValue(), 0.9);
    advance(milliseconds(300));
    EXPECT_EQ(step->percentLabel()->text(), percentText("90"));
}

} // namespace
} // namespace tovrin
