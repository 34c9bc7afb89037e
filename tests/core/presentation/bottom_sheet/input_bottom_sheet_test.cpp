/*
 * Drives the input bottom sheet the way a user would and checks its validation, its submit
 * callback and the awaitable openers. The tests open a sheet on the fixture's window, put text
 * into its field and read back the submitted texts, the current message and whether the sheet is
 * closing. Time comes from a fake scheduler handed to the service, so a dismissed sheet finishes
 * closing when a test advances the clock by the close duration. Expected messages are translation
 * keys rather than English, so the tests need translations that echo their keys.
 */
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"
#include "support/uncaught_errors.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kEmpty = QStringLiteral("fieldCannotBeEmpty");
// An echoed key carries its arguments, so the limit of 100 is part of the expected text and has to
// change together with the length cases below.
const QString kTooLong = QStringLiteral("mustBeNoMoreThanNCharacters(count: 100)");

// Gives each test a shown window, a fake scheduler installed in the service and a list that
// collects what open()'s callback receives.
class BottomSheetInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        BottomSheetService::setScheduler(scheduler);
        window.resize(1280, 720);
        auto* layout = new QVBoxLayout(&window);
        auto* screen = new QLabel(QStringLiteral("Equipment tree"), &window);
        screen->setAlignment(Qt::AlignCenter);
        layout->addWidget(screen);
        window.show();
        // QApplication::focusWidget() only reports a widget of the active window, and the caret
        // test relies on it.
        QApplication::setActiveWindow(&window);
    }
    void TearDown() override {
        // The scheduler is set on the class, not on a sheet, so it would otherwise carry over into
        // the next test.
        BottomSheetService::setScheduler(nullptr);
        // Widgets released with deleteLater() go when this event is delivered. Sending it here
        // removes them while the window, a fixture member, still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens a sheet whose callback appends to `submitted`, then skips the opening animation so
    // that tests read final geometry. Without an initial value the field starts empty.
    BottomSheet* open(const std::optional<QString>& initialValue = std::nullopt) {
        BottomSheet* sheet = BottomSheetService::openInputBottomSheet(
            &window, QStringLiteral("Save"), QStringLiteral("Name"),
            [this](const QString& text) { submitted.push_back(text); }, QStringLiteral("Rename node"), initialValue);
        sheet->finishAnimation();
        return sheet;
    }

    // The cast gives null if the sheet holds any other kind of content.
    static InputBottomSheet* inputOf(BottomSheet* sheet) { return qobject_cast<InputBottomSheet*>(sheet->content()); }
    // Finds the field by its object name, so renaming it in the widget breaks nearly every test
    // here.
    static QLineEdit* fieldOf(BottomSheet* sheet) {
        return sheet->findChild<QLineEdit*>(QStringLiteral("inputBottomSheetField"));
    }

    // The fixture keeps its own reference because the tests advance the clock through it.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    QWidget window;
    std::vector<QString> submitted;
};

// Follows a button click through to the callback. Only the ends are trimmed, so the two blanks
// inside "my  pump" survive, and an accepted text leaves the sheet open: closing is up to the
// opener.
TEST_F(BottomSheetInputTest, SubmitsTheTrimmedTextAndStaysOpen) {
    struct Case {
        QString typed;
        QString expected;
    };
    for (const Case& c : {Case{QStringLiteral("  abc  "), QStringLiteral("abc")},
                          Case{QStringLiteral("  my  pump  "), QStringLiteral("my  pump")},
                          Case{QStringLiteral("\tPump 1\n"), QStringLiteral("Pump 1")},
                          Case{QStringLiteral("x"), QStringLiteral("x")}}) {
        SCOPED_TRACE(c.typed.toStdString());
        // All cases share the fixture's list, so it is emptied to keep the count per case at one.
        submitted.clear();
        BottomSheet* sheet = open();
        fieldOf(sheet)->setText(c.typed);
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("inputBottomSheetSubmitButton")),
                          Qt::LeftButton);
        ASSERT_EQ(submitted.size(), 1U);
        EXPECT_EQ(submitted.front(), c.expected);
        EXPECT_EQ(inputOf(sheet)->errorText(), std::nullopt);
        EXPECT_FALSE(sheet->isClosing());
        // Since submitting does not close the sheet, each case closes its own and runs the clock
        // past the close before the next one opens.
        sheet->dismiss();
        scheduler->advance(BottomSheet::kCloseDuration);
    }
}

// Emptiness is judged on the trimmed text but length on the text as typed. So 2 + 96 + 2 = 100
// characters pass, while 1 + 99 + 1 = 101 are refused although trimming would leave 99. A text of
// 101 spaces breaks both rules and gets the empty message, which comes first.
TEST_F(BottomSheetInputTest, RefusesBlankAndOverlongEntriesWithTheFirstFailingMessage) {
    struct Case {
        const char* name;
        QString typed;
        // Null means the entry is accepted.
        std::optional<QString> message;
    };
    const QString hundred(100, QLatin1Char('a'));
    const std::vector<Case> cases = {
        {"empty", QString(), kEmpty},
        {"spaces only", QStringLiteral("     "), kEmpty},
        {"101 characters", QString(101, QLatin1Char('a')), kTooLong},
        {"100 characters", hundred, std::nullopt},
        {"100 with surrounding spaces", QStringLiteral("  ") + QString(96, QLatin1Char('b')) + QStringLiteral("  "),
         std::nullopt},
        {"99 plus spaces that trimming would remove",
         QStringLiteral(" ") + QString(99, QLatin1Char('c')) + QStringLiteral(" "), kTooLong},
        {"101 spaces", QString(101, QLatin1Char(' ')), kEmpty},
        // Fifty characters that each take two UTF-16 units are 100 long.
        {"surrogate pairs at the limit", QString::fromUtf8("\xF0\x9F\x94\xA7").repeated(50), std::nullopt},
        {"surrogate pairs over the limit", QString::fromUtf8("\xF0\x9F\x94\xA7").repeated(50) + QStringLiteral("x"),
         kTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        submitted.clear();
        BottomSheet* sheet = open();
        fieldOf(sheet)->setText(c.typed);
        // Submits directly; the button and the Enter keys have tests of their own.
        inputOf(sheet)->submit();
        EXPECT_EQ(inputOf(sheet)->errorText(), c.message);
        // A refused entry must not reach the callback at all, and an accepted one must reach it
        // exactly once.
        EXPECT_EQ(submitted.size(), c.message ? 0U : 1U);
        // A refused entry stays in the field for correction.
        EXPECT_EQ(fieldOf(sheet)->text(), c.typed);
        // The label is compared only when there is a message, so this test says nothing about its
        // text after an accepted entry.
        if (c.message) {
            EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("inputBottomSheetError"))->text(), *c.message);
        }
        sheet->dismiss();
        scheduler->advance(BottomSheet::kCloseDuration);
    }
}

// Qt reports the main key as Key_Return and the keypad's as Key_Enter, so both are pressed here.
TEST_F(BottomSheetInputTest, EnterSubmitsLikeTheButton) {
    BottomSheet* sheet = open();
    QLineEdit* field = fieldOf(sheet);
    QTest::keyClicks(field, QStringLiteral("  abc  "));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(submitted.size(), 1U);
    EXPECT_EQ(submitted.front(), QStringLiteral("abc"));

    // The sheet is still open after the first submit. The blank text is refused, so the count
    // stays at 1 instead of reaching 2.
    field->setText(QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_EQ(submitted.size(), 1U);
    EXPECT_EQ(inputOf(sheet)->errorText(), kEmpty);
}

TEST_F(BottomSheetInputTest, InitialValueShowsWithTheCaretAfterItAndNoMessage) {
    BottomSheet* sheet = open(QStringLiteral("Main pump"));
    QLineEdit* field = fieldOf(sheet);
    EXPECT_EQ(field->text(), QStringLiteral("Main pump"));
    // "Main pump" has nine characters, so position 9 is just behind the last one.
    EXPECT_EQ(field->cursorPosition(), 9);
    // With nothing selected, typing adds to the old name instead of replacing it.
    EXPECT_FALSE(field->hasSelectedText());
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(inputOf(sheet)->errorText(), std::nullopt);
    EXPECT_EQ(sheet->findChild<BottomSheetTitle*>()->title(), QStringLiteral("Rename node"));
    test::saveGrab(&window, QStringLiteral("bottom_sheet_input"));

    // Opens on top of the first sheet. An empty field shows no message yet, so opening alone must
    // not validate.
    BottomSheet* empty = open();
    EXPECT_EQ(fieldOf(empty)->text(), QString());
    EXPECT_EQ(inputOf(empty)->errorText(), std::nullopt);
}

// Starts from a single character, so that one Backspace empties the field and the very first edit
// already has to bring up the message.
TEST_F(BottomSheetInputTest, MessagesFollowEveryEditFromTheFirstOn) {
    BottomSheet* sheet = open(QStringLiteral("a"));
    QLineEdit* field = fieldOf(sheet);
    InputBottomSheet* input = inputOf(sheet);
    QLabel* error = sheet->findChild<QLabel*>(QStringLiteral("inputBottomSheetError"));
    EXPECT_FALSE(error->isVisible());
    const int heightBefore = sheet->panel()->height();

    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(input->errorText(), kEmpty);
    EXPECT_TRUE(error->isVisible());
    // The sheet grows to show the message rather than covering the button.
    QCoreApplication::sendPostedEvents();
    // Qt layouts resize through posted events, so the height is read only after those have been
    // delivered.
    EXPECT_GT(sheet->panel()->height(), heightBefore);
    // QRect::bottom() is the last row inside the rectangle: a panel resting on the lower edge of a
    // 720 high window ends at 719.
    EXPECT_EQ(sheet->panel()->geometry().bottom(), window.height() - 1);
    test::saveGrab(&window, QStringLiteral("bottom_sheet_input_error"));

    QTest::keyClicks(field, QStringLiteral("b"));
    EXPECT_EQ(input->errorText(), std::nullopt);
    EXPECT_FALSE(error->isVisible());
    // Editing validates on its own, without calling the callback.
    EXPECT_TRUE(submitted.empty());
}

TEST_F(BottomSheetInputTest, TheOpenersWaitEndsWhenTheSheetIsLeftWithoutSubmitting) {
    bool closed = false;
    // Task and flag are parameters rather than captures, because a coroutine keeps its parameters
    // in its frame while a temporary lambda's captures would be gone after the first suspension.
    // QCoro tasks start at once, so the sheet is open when this statement ends.
    auto waiter = [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    }(BottomSheetService::showInputBottomSheet(
                                                             &window, QStringLiteral("Save"), QStringLiteral("Name"),
                                                             [this](const QString& text) { submitted.push_back(text); },
                                                             QStringLiteral("Rename template"), QStringLiteral("Old")),
                                                         closed);
    // This opener returns a task instead of the sheet, so the sheet is looked up in the window.
    BottomSheet* sheet = BottomSheet::topmostIn(&window);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("bottomSheetCloseButton")), Qt::LeftButton);
    scheduler->advance(BottomSheet::kCloseDuration);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(submitted.empty());
}

TEST_F(BottomSheetInputTest, PromptAnswersTheSubmittedTextAndClosesOrNothingWhenLeft) {
    // The outer optional tells whether the prompt has finished, the inner one what it answered. A
    // prompt left without a text therefore holds an empty inner value and differs from one still
    // waiting.
    std::optional<std::optional<QString>> answer;
    auto first = [](QCoro::Task<std::optional<QString>> task,
                    std::optional<std::optional<QString>>& out) -> QCoro::Task<void> {
        out = co_await std::move(task);
    }(BottomSheetService::promptText(&window, QStringLiteral("Save"), QStringLiteral("Name"), QStringLiteral("Rename")),
                                                                answer);
    BottomSheet* sheet = BottomSheet::topmostIn(&window);
    ASSERT_NE(sheet, nullptr);
    QLineEdit* field = fieldOf(sheet);
    field->setText(QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    // Lets a resumed coroutine run, so that an unset answer really means the prompt is still
    // waiting after the refused blank.
    test::drainEventLoop();
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(sheet->isClosing());
    field->setText(QStringLiteral("  Pump  "));
    QTest::keyClick(field, Qt::Key_Return);
    test::drainEventLoop();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<QString>(QStringLiteral("Pump")));
    // Unlike the plain input sheet, the prompt closes itself once a text is accepted.
    EXPECT_TRUE(sheet->isClosing());
    scheduler->advance(BottomSheet::kCloseDuration);

    // Clears the outer optional, so the later has_value() can only come from the second prompt.
    answer.reset();
    auto second = [](QCoro::Task<std::optional<QString>> task,
                     std::optional<std::optional<QString>>& out) -> QCoro::Task<void> {
        out = co_await std::move(task);
    }(BottomSheetService::promptText(&window, QStringLiteral("Save"), QStringLiteral("Name"), QStringLiteral("Rename")),
                                                                 answer);
    sheet = BottomSheet::topmostIn(&window);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(fieldOf(sheet), Qt::Key_Escape);
    scheduler->advance(BottomSheet::kCloseDuration);
    test::drainEventLoop();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
}

// The recorder has to exist before the callback throws. The sheet is opened through the service
// because open() would install a callback that only records.
TEST_F(BottomSheetInputTest, ACallbackThatThrowsIsReportedAndTheSheetLivesOn) {
    test::UncaughtErrors errors;
    BottomSheet* sheet = BottomSheetService::openInputBottomSheet(
        &window, QStringLiteral("Save"), QStringLiteral("Name"),
        [](const QString&) { throw std::runtime_error("rename failed"); }, QStringLiteral("Rename"));
    fieldOf(sheet)->setText(QStringLiteral("Pump"));
    inputOf(sheet)->submit();
    ASSERT_EQ(errors.errors.size(), 1U);
    EXPECT_EQ(errors.errors.front(), QStringLiteral("rename failed"));
    EXPECT_FALSE(sheet->isClosing());
}

// 101 spaces would fail the length rule too, so getting the empty message shows which rule runs
// first. A missing value counts as empty.
TEST_F(BottomSheetInputTest, ValidatorRunsNotEmptyThenMinimumThenMaximum) {
    const TextCompositeValidator validator = InputBottomSheet::validator();
    EXPECT_EQ(failureMessage(validator.validate(QStringLiteral("   "))), kEmpty);
    EXPECT_EQ(failureMessage(validator.validate(std::nullopt)), kEmpty);
    EXPECT_EQ(failureMessage(validator.validate(QString(101, QLatin1Char(' ')))), kEmpty);
    EXPECT_EQ(failureMessage(validator.validate(QString(101, QLatin1Char('z')))), kTooLong);
    EXPECT_TRUE(isValid(validator.validate(QString(100, QLatin1Char('z')))));
}

TEST_F(BottomSheetInputTest, SheetIs480WideOnAWindow1000Wide) {
    // Resized before opening, so the sheet is laid out for this width from the start.
    window.resize(1000, 720);
    BottomSheet* sheet = open();
    EXPECT_EQ(sheet->panel()->width(), 480);
    EXPECT_EQ(inputOf(sheet)->width(), 480);
    // Title, field and button all sit inside the visible panel.
    for (QWidget* part : {static_cast<QWidget*>(inputOf(sheet)->titleBar()), static_cast<QWidget*>(fieldOf(sheet)),
                          static_cast<QWidget*>(inputOf(sheet)->submitButton())}) {
        // mapTo() turns the part's corner into window coordinates; its own geometry is relative to
        // its parent and could not be compared with the window's rectangle.
        const QRect inWindow(part->mapTo(&window, QPoint(0, 0)), part->size());
        EXPECT_TRUE(window.rect().contains(inWindow));
    }
}

} // namespace
} // namespace tovrin
