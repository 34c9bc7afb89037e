/*
 * Drives the manual connection form through key presses, inserted text and button clicks, then
 * reads back field texts, error labels and callback counts. Each submit runs the fixture's
 * callback, which validates the form and counts a connection only if that succeeds, so submits and
 * connections together tell a rejected attempt from an accepted one. The tests go from input
 * shaping through pasting and validation to the buttons and the names of the controls.
 */
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/connection_text_form_field_widget.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_form_step_component.h"
#include "support/qstring_printers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct FlowDialogFormStepFixture : ::testing::Test {
    int submits = 0;
    int connections = 0;
    int cancels = 0;
    // Declared after the counters, so they exist before the form and outlive it. The callback uses
    // form itself, which works because it runs only on a later submit.
    FlowDialogFormStepComponent form{[this] {
                                         ++submits;
                                         if (form.validate()) {
                                             ++connections;
                                         }
                                     },
                                     [this] { ++cancels; }};

    QLineEdit* edit(ConnectionFieldSlot slot) const { return form.field(slot)->lineEdit(); }
    QString error(ConnectionFieldSlot slot) const {
        const QLabel* label =
            form.field(slot)->findChild<QLabel*>(form.field(slot)->objectName() + QStringLiteral("Error"));
        // Uses isHidden because the form is never shown, and isVisible would be false for every
        // label. A missing label also reads as no error.
        return label != nullptr && !label->isHidden() ? label->text() : QString();
    }
};

TEST_F(FlowDialogFormStepFixture, TypingKeepsTheAddressWellFormed) {
    // A dot follows each of the first three groups as soon as it has three digits, so nine digits
    // end in a dot and the next key starts the last group.
    QTest::keyClicks(edit(ConnectionFieldSlot::ip), QStringLiteral("192168110"));
    EXPECT_EQ(edit(ConnectionFieldSlot::ip)->text(), QStringLiteral("192.168.110."));
    QTest::keyClicks(edit(ConnectionFieldSlot::ip), QStringLiteral("1"));
    EXPECT_EQ(edit(ConnectionFieldSlot::ip)->text(), QStringLiteral("192.168.110.1"));
    // Letters are dropped and the sixth and seventh digits do not fit. The result, 87654, is above
    // the highest port, so typing limits the length and leaves the range to validation.
    QTest::keyClicks(edit(ConnectionFieldSlot::port), QStringLiteral("8a7x65432"));
    EXPECT_EQ(edit(ConnectionFieldSlot::port)->text(), QStringLiteral("87654"));
    // The hyphen is dropped, letters become capitals, and the z is refused because six characters
    // are already there.
    QTest::keyClicks(edit(ConnectionFieldSlot::accessCode), QStringLiteral("ab-c234z"));
    EXPECT_EQ(edit(ConnectionFieldSlot::accessCode)->text(), QStringLiteral("ABC234"));
}

TEST_F(FlowDialogFormStepFixture, PastingLabelledLinesIntoAnyFieldFillsAllThree) {
    // insert delivers the text in one step, as a paste does, and here into the port field. The
    // labels mix languages, and Pumps1 has six characters like a code, so the code must come from
    // its own line.
    edit(ConnectionFieldSlot::port)
        ->insert(QStringLiteral("Dirección IP: 192.168.1.20\nPort: 8765\nProjekt: Pumps1\nKod: abc234"));
    EXPECT_EQ(edit(ConnectionFieldSlot::ip)->text(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(edit(ConnectionFieldSlot::port)->text(), QStringLiteral("8765"));
    EXPECT_EQ(edit(ConnectionFieldSlot::accessCode)->text(), QStringLiteral("ABC234"));
    EXPECT_TRUE(form.connectLooksEnabled());
    form.connectButton()->click();
    EXPECT_EQ(connections, 1);
}

TEST_F(FlowDialogFormStepFixture, InvalidFieldsShowTheirMessagesAndDoNotConnect) {
    struct Case {
        const char* label;
        const char* ip;
        const char* port;
        const char* code;
        ConnectionFieldSlot wrong;
        const char* messageKey;
    };
    // Each case spoils one field and keeps the other two valid. 65536 is one above the highest
    // port, and 0 is below the lowest.
    const std::vector<Case> cases = {
        {"port 65536", "10.0.0.1", "65536", "ABC234", ConnectionFieldSlot::port, "invalidPort"},
        {"port 0", "10.0.0.1", "0", "ABC234", ConnectionFieldSlot::port, "invalidPort"},
        {"a three-part address", "10.0.1", "8765", "ABC234", ConnectionFieldSlot::ip, "invalidIpAddress"},
        {"a five-character code", "10.0.0.1", "8765", "ABC23", ConnectionFieldSlot::accessCode, "invalidAccessCode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        form.setFieldText(ConnectionFieldSlot::ip, QString::fromLatin1(c.ip));
        form.setFieldText(ConnectionFieldSlot::port, QString::fromLatin1(c.port));
        form.setFieldText(ConnectionFieldSlot::accessCode, QString::fromLatin1(c.code));
        // The form and its counters carry over between cases, so submits is compared with its
        // earlier value, while connections must stay at zero throughout.
        const int before = submits;
        form.connectButton()->click();
        EXPECT_EQ(submits, before + 1);
        EXPECT_EQ(connections, 0);
        EXPECT_EQ(error(c.wrong), tr(QString::fromLatin1(c.messageKey)));
        // This also shows that old messages go away: the address error of the third case must be
        // gone in the fourth.
        for (const ConnectionFieldSlot other :
             {ConnectionFieldSlot::ip, ConnectionFieldSlot::port, ConnectionFieldSlot::accessCode}) {
            if (other != c.wrong) {
                EXPECT_EQ(error(other), QString());
            }
        }
    }
    // Once a message showed, a change revalidates at once.
    form.setFieldText(ConnectionFieldSlot::accessCode, QString());
    // The field was emptied first because it still held ABC23, and typed keys would have been
    // added to that. No button is clicked, so typing alone must remove the message.
    QTest::keyClicks(edit(ConnectionFieldSlot::accessCode), QStringLiteral("abc234"));
    EXPECT_EQ(error(ConnectionFieldSlot::accessCode), QString());
}

TEST_F(FlowDialogFormStepFixture, ConnectAlwaysSubmitsAndCancelCancels) {
    // An empty form only looks disabled. The button stays enabled so that a click can bring up the
    // messages explaining what is missing.
    EXPECT_FALSE(form.connectLooksEnabled());
    EXPECT_TRUE(form.connectButton()->isEnabled());
    form.connectButton()->click();
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(error(ConnectionFieldSlot::ip).isEmpty());
    form.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    // Return in the code field submits too.
    QTest::keyClick(edit(ConnectionFieldSlot::accessCode), Qt::Key_Return);
    // The fields are still empty, so this counts an attempt just as the click did.
    EXPECT_EQ(submits, 2);
}

TEST_F(FlowDialogFormStepFixture, EveryControlHasAnAccessibleNameAndAnObjectName) {
    for (const QPushButton* button : form.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    }
    for (const QLineEdit* line : form.findChildren<QLineEdit*>()) {
        EXPECT_FALSE(line->accessibleName().isEmpty()) << line->objectName().toStdString();
    }
    // These object names are the handles for finding the controls; findChild returns null if one
    // is renamed.
    EXPECT_NE(form.findChild<QPushButton*>(QStringLiteral("connect")), nullptr);
    EXPECT_NE(form.findChild<QPushButton*>(QStringLiteral("cancel")), nullptr);
    EXPECT_NE(form.findChild<QLabel*>(QStringLiteral("manualConnect")), nullptr);
    EXPECT_NE(form.findChild<QLabel*>(QStringLiteral("otpRegeneratesEvery")), nullptr);
    // One line edit for each slot, so the name check above covered all three.
    EXPECT_EQ(form.findChildren<QLineEdit*>().size(), 3);
}

} // namespace
} // namespace tovrin
