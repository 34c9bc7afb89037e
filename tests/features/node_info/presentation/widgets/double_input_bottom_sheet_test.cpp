/*
 * Opens a bottom sheet with two text fields over a plain window and checks what its submit
 * function receives and which messages the fields show. The fixture's open builds the options,
 * puts the content into a sheet and finishes the opening animation, after which tests type into
 * the fields or press the submit button. Submitted pairs collect in a shared list. Closing takes
 * three steps in order: dismiss the sheet, advance the fake scheduler by the closing time, then
 * run the deferred deletions.
 */
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/double_input_bottom_sheet_widget.h"
#include "features/node_info/presentation/widgets/double_input_text_field_widget.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"
#include "support/accessibility_tree.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Translated texts appear in these tests as their keys, with arguments in brackets after them.
const QString kEmptyMessage = QStringLiteral("fieldCannotBeEmpty");
const QString kTooLongMessage = QStringLiteral("mustBeNoMoreThanNCharacters(count: 50)");

class DoubleInputBottomSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service keeps the scheduler statically, so it is set before a sheet opens and taken
        // back in TearDown. Closing then moves on when a test advances it, without real waiting.
        BottomSheetService::setScheduler(scheduler);
        window.resize(720, 640);
        auto* layout = new QVBoxLayout(&window);
        auto* screen = new QLabel(QStringLiteral("Nameplate"), &window);
        screen->setAlignment(Qt::AlignCenter);
        layout->addWidget(screen);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    void TearDown() override {
        BottomSheetService::setScheduler(nullptr);
        // Runs pending deletions while the window still exists, as members are destroyed after
        // TearDown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens the sheet as the nameplate's edit action does.
    DoubleInputBottomSheetWidget* open(std::optional<QString> key = std::nullopt,
                                       std::optional<QString> value = std::nullopt) {
        DoubleInputBottomSheetWidget::Options options;
        options.title = tr(QStringLiteral("addNewParameter"));
        options.firstLabel = tr(QStringLiteral("key"));
        options.firstInitialValue = std::move(key);
        options.secondLabel = tr(QStringLiteral("value"));
        options.secondInitialValue = std::move(value);
        // Records the pair and leaves the sheet open, so a test can inspect the fields after a
        // submit.
        options.onSubmit = [this](const QString& first, const QString& second) {
            submitted.emplace_back(first, second);
        };
        // Only the first field is given a validator, which is why the second accepts an empty or
        // very long text.
        options.firstValidator =
            ValidatorFormExtension::toFormValidator(DoubleInputBottomSheetWidget::parameterKeyValidator());
        options.submitLabel = tr(QStringLiteral("add"));
        auto* content = new DoubleInputBottomSheetWidget(std::move(options));
        sheet = BottomSheetService::openCustomBottomSheet(&window, content);
        // Jumps to the end of the opening, and the posted events after it let pending layout work
        // finish before a test uses the sheet.
        sheet->finishAnimation();
        QCoreApplication::sendPostedEvents();
        return content;
    }

    // Returns null when no field has that name. A sheet must have been opened before, since the
    // search starts from it.
    QLineEdit* input(const char* key) const {
        auto* field = sheet->findChild<DoubleInputTextFieldWidget*>(QLatin1String(key));
        return field != nullptr ? field->input() : nullptr;
    }
    DoubleInputTextFieldWidget* field(const char* key) const {
        return sheet->findChild<DoubleInputTextFieldWidget*>(QLatin1String(key));
    }
    void pressSubmit() {
        QTest::mouseClick(sheet->findChild<InkButton*>(QLatin1String(NodeInfoSemanticsIds::kDoubleInputSubmit)),
                          Qt::LeftButton);
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    QWidget window;
    // Set again by each open but not cleared when the sheet is deleted, so it must not be used
    // between a deletion and the next open.
    BottomSheet* sheet = nullptr;
    // Grows with each submit, so a test that opens several sheets clears it between them.
    std::vector<std::pair<QString, QString>> submitted;
};

TEST_F(DoubleInputBottomSheetTest, ShowsTheTitleLabelsAndKeyedParts) {
    DoubleInputBottomSheetWidget* content = open();
    EXPECT_EQ(content->objectName(), QLatin1String(NodeInfoSemanticsIds::kDoubleInputSheet));
    // Looked up by the literal name, so a change to the constant's text is noticed here.
    EXPECT_EQ(sheet->findChild<DoubleInputBottomSheetWidget*>(QStringLiteral("doubleInputBottomSheet")), content);
    EXPECT_EQ(content->titleBar()->title(), QStringLiteral("addNewParameter"));
    ASSERT_NE(input("bottomSheetTextField1"), nullptr);
    ASSERT_NE(input("bottomSheetTextField2"), nullptr);
    EXPECT_EQ(input("bottomSheetTextField1")->accessibleName(), QStringLiteral("key"));
    EXPECT_EQ(input("bottomSheetTextField2")->accessibleName(), QStringLiteral("value"));
    auto* submit = sheet->findChild<InkButton*>(QStringLiteral("bottomSheetSubmitButton"));
    ASSERT_NE(submit, nullptr);
    EXPECT_EQ(submit->label(), QStringLiteral("add"));
    // Both fields start empty without initial values, and carry no length limit of their own.
    EXPECT_EQ(input("bottomSheetTextField1")->text(), QString());
    EXPECT_EQ(input("bottomSheetTextField2")->text(), QString());
    // Compared with a fresh QLineEdit. The limit of 50 belongs to the validator: a field that cut
    // the text off could not hold the 51st character that brings up the message.
    EXPECT_EQ(input("bottomSheetTextField1")->maxLength(), QLineEdit().maxLength());
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(content)), QStringList());
    test::saveGrab(&window, QStringLiteral("node_info_double_input_sheet"));
}

TEST_F(DoubleInputBottomSheetTest, InitialValuesFillTheFields) {
    open(QStringLiteral("Voltage"), QStringLiteral("230 V"));
    EXPECT_EQ(input("bottomSheetTextField1")->text(), QStringLiteral("Voltage"));
    EXPECT_EQ(input("bottomSheetTextField2")->text(), QStringLiteral("230 V"));
    // Submitting without an edit passes the initial values on as they are.
    pressSubmit();
    EXPECT_EQ(submitted,
              (std::vector<std::pair<QString, QString>>{{QStringLiteral("Voltage"), QStringLiteral("230 V")}}));
}

TEST_F(DoubleInputBottomSheetTest, ValidatesOnlyTheFirstFieldAndSubmitsTrimmedTexts) {
    struct Case {
        const char* name;
        QString first;
        QString second;
        std::optional<QString> message;
        std::pair<QString, QString> expected;
    };
    // The two sides of the limit: 50 characters are accepted and 51 are refused.
    const QString fifty(50, QLatin1Char('k'));
    const QString fiftyOne(51, QLatin1Char('k'));
    // Where a message is expected the last pair stays empty, because nothing is submitted then.
    // Trimming takes the outer blanks and keeps inner ones: " 12 bar " becomes "12 bar".
    const Case cases[] = {
        {"blank first field", QString(), QStringLiteral("12 bar"), kEmptyMessage, {}},
        {"first field of blanks", QStringLiteral("   "), QStringLiteral("12 bar"), kEmptyMessage, {}},
        {"51 characters", fiftyOne, QString(), kTooLongMessage, {}},
        {"50 characters", fifty, QString(), std::nullopt, {fifty, QString()}},
        {"blanks around both",
         QStringLiteral(" Pump "),
         QStringLiteral(" 12 bar "),
         std::nullopt,
         {QStringLiteral("Pump"), QStringLiteral("12 bar")}},
        {"long second field",
         QStringLiteral("Notes"),
         QString(300, QLatin1Char('v')),
         std::nullopt,
         {QStringLiteral("Notes"), QString(300, QLatin1Char('v'))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        submitted.clear();
        open();
        input("bottomSheetTextField1")->setText(c.first);
        input("bottomSheetTextField2")->setText(c.second);
        pressSubmit();
        EXPECT_EQ(field("bottomSheetTextField1")->errorText(), c.message);
        EXPECT_EQ(field("bottomSheetTextField2")->errorText(), std::nullopt);
        if (c.message.has_value()) {
            EXPECT_TRUE(submitted.empty());
            // The message is also given to assistive technology as the description of the input.
            EXPECT_EQ(input("bottomSheetTextField1")->accessibleDescription(), *c.message);
        } else {
            // Comparing with a list of one also catches a second submit from the same click.
            EXPECT_EQ(submitted, std::vector{c.expected});
        }
        // The sheet stays open: closing is the submit function's business.
        EXPECT_FALSE(sheet->isClosing());
        sheet->dismiss();
        scheduler->advance(BottomSheet::kCloseDuration);
        // Completes the removal, so the next case starts without this sheet in the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(DoubleInputBottomSheetTest, MessagesFollowTheUsersChangesOnceTheFieldWasChanged) {
    open();
    DoubleInputTextFieldWidget* first = field("bottomSheetTextField1");
    // The field is empty and so invalid, but it stays quiet until the user has changed it.
    EXPECT_EQ(first->errorText(), std::nullopt);
    input("bottomSheetTextField1")->setFocus();
    QTest::keyClicks(input("bottomSheetTextField1"), QStringLiteral("P"));
    EXPECT_EQ(first->errorText(), std::nullopt);
    // Removing the single letter leaves an empty text, and the message comes without a submit.
    QTest::keyClick(input("bottomSheetTextField1"), Qt::Key_Backspace);
    EXPECT_EQ(first->errorText(), kEmptyMessage);
    QTest::keyClicks(input("bottomSheetTextField1"), QString(51, QLatin1Char('x')));
    EXPECT_EQ(first->errorText(), kTooLongMessage);
    // Goes from 51 characters to 50, which is allowed again, so the message must disappear.
    QTest::keyClick(input("bottomSheetTextField1"), Qt::Key_Backspace);
    EXPECT_EQ(first->errorText(), std::nullopt);
    EXPECT_TRUE(submitted.empty());
}

TEST_F(DoubleInputBottomSheetTest, NextMovesToTheSecondFieldAndDoneSubmitsNothing) {
    open(QStringLiteral("Pump"));
    input("bottomSheetTextField1")->setFocus();
    QTest::keyClick(input("bottomSheetTextField1"), Qt::Key_Return);
    EXPECT_TRUE(input("bottomSheetTextField2")->hasFocus());
    QTest::keyClicks(input("bottomSheetTextField2"), QStringLiteral("12 bar"));
    // Return in the second field gives up the focus and neither submits nor closes.
    QTest::keyClick(input("bottomSheetTextField2"), Qt::Key_Return);
    EXPECT_FALSE(input("bottomSheetTextField2")->hasFocus());
    EXPECT_TRUE(submitted.empty());
    EXPECT_FALSE(sheet->isClosing());
}

TEST_F(DoubleInputBottomSheetTest, ASubmitFunctionThatClosesTheSheetEndsItCleanly) {
    // Built here instead of through open, because this submit function closes the sheet and no
    // validator is set.
    DoubleInputBottomSheetWidget::Options options;
    options.title = QStringLiteral("addNewParameter");
    options.firstLabel = QStringLiteral("key");
    options.secondLabel = QStringLiteral("value");
    options.submitLabel = QStringLiteral("add");
    options.onSubmit = [this](const QString& first, const QString& second) {
        submitted.emplace_back(first, second);
        // Runs inside the button's click, so the sheet and its content must outlive this call.
        BottomSheet::topmostIn(&window)->dismiss();
    };
    auto* content = new DoubleInputBottomSheetWidget(std::move(options));
    sheet = BottomSheetService::openCustomBottomSheet(&window, content);
    sheet->finishAnimation();
    // Becomes null when the sheet is destroyed, which the plain pointer could not show.
    QPointer<BottomSheet> guard(sheet);
    // Without a validator any first text passes, an empty one too.
    pressSubmit();
    EXPECT_EQ(submitted, (std::vector<std::pair<QString, QString>>{{QString(), QString()}}));
    // The sheet still exists at this point and is on its way out. It is gone once the closing time
    // has passed and the deferred deletion has run.
    EXPECT_TRUE(sheet->isClosing());
    scheduler->advance(BottomSheet::kCloseDuration);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

} // namespace
} // namespace tovrin
