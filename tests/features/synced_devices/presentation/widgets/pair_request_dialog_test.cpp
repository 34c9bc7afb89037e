// The pair-request dialog: who asks and for which project, accept and decline as the only answers a
// click gives, a click beside it ignored, and Escape as no answer.

#include "core/presentation/util/overlay_route.h"
#include "core/util/translations.h"
#include "features/synced_devices/presentation/widgets/pair_request_dialog.h"
#include "features/synced_devices/presentation/widgets/pair_request_dialogue_content_widget.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// `done` is needed beside `answer` because an empty answer has two meanings: the dialog is still
// open, or it was closed without a choice.
struct PairDialogOutcome {
    bool done = false;
    std::optional<bool> answer;
};

// The outcome is taken by value, so the suspended coroutine keeps it alive as long as the dialog
// is open. `done` is set last, when the answer is already in place.
QCoro::Task<void> pairDialogAsk(QWidget* window, std::shared_ptr<PairDialogOutcome> outcome) {
    auto asking = showPairRequestDialog(window, true, QStringLiteral("Plant 2"), QStringLiteral("Lathe"));
    outcome->answer = co_await std::move(asking);
    outcome->done = true;
}

class PairRequestDialogTest : public ::testing::Test {
protected:
    PairRequestDialogTest() {
        window.resize(420, 640);
        window.show();
    }
    // Opens the dialog without waiting for its answer, since waiting would block the test that has
    // to click. The task is kept in `pending`, and draining the event loop lets the dialog appear
    // before the test looks for its widgets.
    std::shared_ptr<PairDialogOutcome> ask() {
        auto outcome = std::make_shared<PairDialogOutcome>();
        pending = pairDialogAsk(&window, outcome);
        test::drainEventLoop();
        return outcome;
    }
    // Null while no dialog is open, as findChild finds nothing then.
    OverlayRoute* route() const { return window.findChild<OverlayRoute*>(QStringLiteral("appDialog")); }

    QWidget window;
    std::optional<QCoro::Task<void>> pending;
};

TEST_F(PairRequestDialogTest, TheButtonsAnswerAndAClickBesideTheDialogDoesNot) {
    auto outcome = ask();
    ASSERT_NE(route(), nullptr);
    auto* text = window.findChild<QLabel*>(QStringLiteral("pairRequestText"));
    ASSERT_NE(text, nullptr);
    // The texts are in echo mode here, which gives the key with its arguments, so the check does
    // not depend on the wording.
    EXPECT_EQ(text->text(), QStringLiteral("pairRequestMessage(device: Lathe (Plant 2))"));
    EXPECT_NE(window.findChild<QLabel*>(QStringLiteral("pairRequestTitle")), nullptr);
    test::saveGrab(&window, QStringLiteral("pair_request_dialog"));
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(&window)), QStringList());

    // The point lies in the corner of the route, beside the dialog's content. The click must leave
    // the question open, not count as a decline.
    QTest::mouseClick(route(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    test::drainEventLoop();
    EXPECT_FALSE(outcome->done);
    ASSERT_NE(route(), nullptr);

    QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("pairRequestAcceptButton")), Qt::LeftButton);
    test::drainEventLoop();
    // Closed widgets are deleted before the next ask(), or the lookup by name could find the old
    // dialog's buttons.
    test::flushDeletes();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->answer, true);

    outcome = ask();
    QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("pairRequestDeclineButton")), Qt::LeftButton);
    test::drainEventLoop();
    test::flushDeletes();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->answer, false);

    outcome = ask();
    ASSERT_NE(route(), nullptr);
    QTest::keyClick(route(), Qt::Key_Escape);
    test::drainEventLoop();
    test::flushDeletes();
    ASSERT_TRUE(outcome->done);
    // Escape ends the dialog, so `done` is true, but gives neither yes nor no.
    EXPECT_EQ(outcome->answer, std::nullopt);
}

// With the English texts, as the user sees it.
TEST_F(PairRequestDialogTest, TheQuestionReadsInEnglish) {
    // Loads the real texts in place of echo mode; without them the comparisons below would see
    // keys.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    auto outcome = ask();
    auto* text = window.findChild<QLabel*>(QStringLiteral("pairRequestText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Lathe (Plant 2) wants to pair. This replaces your current pairing."));
    EXPECT_EQ(window.findChild<QAbstractButton*>(QStringLiteral("pairRequestAcceptButton"))->text(),
              QStringLiteral("Accept"));
    test::saveGrab(&window, QStringLiteral("pair_request_dialog_en"));
    QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("pairRequestDeclineButton")), Qt::LeftButton);
    test::drainEventLoop();
    test::flushDeletes();
    EXPECT_EQ(outcome->answer, false);
    // The translations are shared by the whole process, so echo mode is put back for the tests
    // that compare keys.
    Translations::setEchoMode();
}

} // namespace
} // namespace tovrin
