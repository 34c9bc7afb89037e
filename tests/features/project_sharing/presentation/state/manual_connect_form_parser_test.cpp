/*
 * Checks how connection details get into a form with three fields: address, port and access code.
 * Text goes in through the field formatters, either typed one character at a time or pasted as one
 * edit, and the formatted value with its caret is compared. Other tests hand whole texts to the
 * parser, or let it read a fake clipboard. A paste that carries several details is split: the
 * field pasted into gets its part back from the formatter, while the others are written through
 * the shared ConnectionFieldTexts object.
 */
#include "core/infrastructure/desktop/desktop_services.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/connection_text_formatters.h"
#include "features/project_sharing/presentation/state/manual_connect_form_parser.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace tovrin {
namespace {

// Holds the form's three texts in an array, so that a test can set up or compare the whole form in
// one expression.
class ManualConnectTestFields final : public ConnectionFieldTexts {
public:
    // The slot's numeric value is the array index. The tests rely on that order as well: texts[0]
    // is the address, texts[1] the port and texts[2] the access code.
    QString fieldText(ConnectionFieldSlot slot) const override { return texts[static_cast<size_t>(slot)]; }
    void setFieldText(ConnectionFieldSlot slot, const QString& text) override {
        texts[static_cast<size_t>(slot)] = text;
    }
    // One entry for each slot the tests use; std::array does not check the index, so a further
    // slot needs a larger array here.
    std::array<QString, 3> texts;
};

// Types each character at the caret, one edit at a time, through the field's formatters.
TextEditingValue manualConnectType(const TextInputFormatterList& formatters, TextEditingValue value,
                                   const QString& typed) {
    for (const QChar c : typed) {
        // Inserts at the caret and replaces nothing, so the helper suits values without a selected
        // range.
        QString text = value.text;
        text.insert(value.selectionEnd, c);
        // The formatted value becomes the start of the next edit. That matters once a dot is added
        // automatically: after "192" has become "192.", the next digit has to land behind the dot,
        // not in front of it.
        value = applyTextInputFormatters(formatters, value, TextEditingValue::withCaret(text, value.selectionEnd + 1));
    }
    return value;
}

// Inserts the whole text as a single edit, with the caret behind it. The formatters then see all
// pasted characters at once, which is what lets them recognise several details in one text.
TextEditingValue manualConnectPaste(const TextInputFormatterList& formatters, const TextEditingValue& value,
                                    const QString& pasted) {
    QString text = value.text;
    text.insert(value.selectionEnd, pasted);
    return applyTextInputFormatters(
        formatters, value, TextEditingValue::withCaret(text, value.selectionEnd + static_cast<int>(pasted.size())));
}

// Each row starts from a formatted text, applies one input and expects both the text and a caret
// at its end.
TEST(IpAddressTextInputFormatterTest, TypingAndPastingKeepADottedQuad) {
    struct Case {
        const char* start;
        const char* typed;
        bool paste;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"", "192168110", false, "192.168.110."},
        {"192.168.110.", "1", false, "192.168.110.1"},
        {"", "26", false, "26."},
        {"", "25", false, "25"},
        {"", "2556", false, "255.6"},
        {"", "300", false, "30.0"},
        {"", "1.2.3.4.5", false, "1.2.3.45"},
        {"", "1.1.1.1111", false, "1.1.1.111"},
        {"", "192.168.1.10", true, "192.168.1.10"},
        {"", "10.0.0.1", true, "10.0.0.1"},
        {"", "999.1.1.1", true, "99.9.1.11"},
        {"", "abc", false, ""},
        {"", ".5", true, ""},
        {"", "1a9b2", false, "192."},
    };
    const IpAddressTextInputFormatter formatter;
    // No field object is passed, so these rows exercise the address formatting alone, without
    // spreading details over other fields.
    const TextInputFormatterList formatters = ipAddressFieldFormatters(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.typed);
        const TextEditingValue start = TextEditingValue::withCaretAtEnd(QString::fromLatin1(c.start));
        const TextEditingValue result = c.paste ? manualConnectPaste(formatters, start, QString::fromLatin1(c.typed))
                                                : manualConnectType(formatters, start, QString::fromLatin1(c.typed));
        EXPECT_EQ(result.text, QString::fromLatin1(c.expected));
        // A caret left at its old position would make the next typed digit land before an
        // automatic dot.
        EXPECT_EQ(result.selectionEnd, result.text.size());
    }
}

// Typing "192" adds a dot, but reaching the same text by deletion must not. Otherwise the dot
// would return after every backspace and the user could never get back into the octet.
TEST(IpAddressTextInputFormatterTest, DeletingTheAutomaticDotWritesNoNewOne) {
    const IpAddressTextInputFormatter formatter;
    const TextEditingValue result = formatter.formatEditUpdate(TextEditingValue::withCaretAtEnd(QStringLiteral("192.")),
                                                               TextEditingValue::withCaretAtEnd(QStringLiteral("192")));
    EXPECT_EQ(result, TextEditingValue::withCaretAtEnd(QStringLiteral("192")));
}

// The text has five characters after the edit, so a formatter that simply moved the caret to the
// end would give 5 instead of 2.
TEST(IpAddressTextInputFormatterTest, CaretFollowsTheCharactersBeforeIt) {
    const IpAddressTextInputFormatter formatter;
    // A digit typed into the middle of the first octet of "12.5": the caret stays after it.
    const TextEditingValue result = formatter.formatEditUpdate(TextEditingValue::withCaret(QStringLiteral("12.5"), 1),
                                                               TextEditingValue::withCaret(QStringLiteral("102.5"), 2));
    EXPECT_EQ(result.text, QStringLiteral("102.5"));
    EXPECT_EQ(result.selectionEnd, 2);
}

// Filtering comes before the length limit. The port input contains the digits 8765432, of which
// the first five stay; the code input becomes ABC234X9 in capitals without its separators, of
// which the first six stay.
TEST(ConnectionFieldFormattersTest, PortAndCodeFieldsKeepTheirCharacters) {
    ManualConnectTestFields fields;
    EXPECT_EQ(manualConnectType(portFieldFormatters(&fields), {}, QStringLiteral("8a76-5432")).text,
              QStringLiteral("87654"));
    EXPECT_EQ(manualConnectType(accessCodeFieldFormatters(&fields), {}, QStringLiteral("ab-c2 34x9")).text,
              QStringLiteral("ABC234"));
}

// Builds the text with the same function that writes the owner's details, so the parser is checked
// against that real layout and not against a copy of it.
QString manualConnectDetails(const QString& name, const QString& code = QStringLiteral("ABC234")) {
    QrPayload offer;
    offer.ipAddress = QStringLiteral("192.168.1.20");
    offer.port = 8765;
    offer.projectName = name;
    offer.accessCode = code;
    return connectionDetailsText(offer);
}

// No result at all means that the text was rejected as a whole; a result with empty members means
// that only some details were found. The members stand in the order code, address, port, unlike
// the order of the form's slots.
TEST(ManualConnectFormParserTest, RecognisesOffersAndLabelledLines) {
    using R = ManualConnectParseResult;
    const auto some = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    QrPayload offer;
    offer.ipAddress = QStringLiteral("10.0.0.5");
    offer.candidateIps = {offer.ipAddress};
    offer.port = 41000;
    offer.projectId = QStringLiteral("p1");
    offer.projectName = QStringLiteral("Plant");
    // Lower case on purpose: the parsed result is expected in capitals.
    offer.accessCode = QStringLiteral("abc234");
    offer.ownerDeviceId = QStringLiteral("o1");
    offer.createdAt = DateTime::utc(2026, 3, 5, 9, 0, 0);
    offer.expiresAt = DateTime::utc(2026, 3, 5, 9, 15, 0);
    struct Case {
        const char* label;
        QString text;
        std::optional<R> expected;
    };
    // Labels carry no meaning, so lines in mixed languages work and each value is judged by its
    // form. 70000 exceeds the highest port, 65535, and with five characters it is no six-character
    // code either, so the later 12345 becomes the port. "Pumps1" does look like a code, yet the
    // code line after it must win. One labelled line is not enough, even with a valid address, but
    // two are. QChar::isDigit accepts decimal digits of other scripts, so a port check built on it
    // alone would let the Arabic digits through.
    const std::vector<Case> cases = {
        {"empty", QStringLiteral("  \n "), std::nullopt},
        {"the owner's offer text", QStringLiteral("  ") + offer.toQrString() + QStringLiteral("\n"),
         R{some("ABC234"), some("10.0.0.5"), some("41000")}},
        {"three labelled lines in another language",
         QStringLiteral("Adresse IP: 192.168.1.20\r\nPuerto: 8765\r\nZugangscode: abc234\r\n"),
         R{some("ABC234"), some("192.168.1.20"), some("8765")}},
        {"the owner's four lines with a six-letter project name before the code",
         manualConnectDetails(QStringLiteral("Pumps1")), R{some("ABC234"), some("192.168.1.20"), some("8765")}},
        {"the owner's four lines with an empty project name", manualConnectDetails(QString()),
         R{some("ABC234"), some("192.168.1.20"), some("8765")}},
        {"70000 is neither port nor code", QStringLiteral("a: 1.2.3.4\nb: 70000\nc: 12345"),
         R{std::nullopt, some("1.2.3.4"), some("12345")}},
        {"only 70000 and text", QStringLiteral("a: 70000\nb: hello world"), std::nullopt},
        {"a single labelled line", QStringLiteral("Address: 192.168.1.20"), std::nullopt},
        {"two lines with address and port", QStringLiteral("IP: 192.168.1.20\nPort: 8765"),
         R{std::nullopt, some("192.168.1.20"), some("8765")}},
        {"digits of another script are no port", QStringLiteral("a: ٨٧٦٥\nb: 192.168.1.20"),
         R{std::nullopt, some("192.168.1.20"), std::nullopt}},
        {"a broken offer is not read as one", QStringLiteral("{\"i\": \"1.2.3.4\"}"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ManualConnectFormParser::tryParseAnyFormat(c.text), c.expected);
    }
}

// The outcome must not depend on which field receives the paste, so the same text goes into each
// of the three in turn.
TEST(MultiFieldPasteFormatterTest, SpreadsPastedDetailsOverTheFields) {
    const QString lines = QStringLiteral("IP-Adresse: 192.168.1.20\nPort: 8765\nCódigo: abc234");
    for (const ConnectionFieldSlot slot :
         {ConnectionFieldSlot::ip, ConnectionFieldSlot::port, ConnectionFieldSlot::accessCode}) {
        SCOPED_TRACE(static_cast<int>(slot));
        ManualConnectTestFields fields;
        const TextInputFormatterList formatters = slot == ConnectionFieldSlot::ip ? ipAddressFieldFormatters(&fields)
                                                  : slot == ConnectionFieldSlot::port
                                                      ? portFieldFormatters(&fields)
                                                      : accessCodeFieldFormatters(&fields);
        const TextEditingValue kept = manualConnectPaste(formatters, {}, lines);
        // Does what the text field itself would do with the formatter's result. The formatter only
        // returns the target's own part, so without this step that slot would stay empty.
        fields.setFieldText(slot, kept.text);
        EXPECT_EQ(fields.texts, (std::array<QString, 3>{QStringLiteral("192.168.1.20"), QStringLiteral("8765"),
                                                        QStringLiteral("ABC234")}));
        EXPECT_EQ(kept.selectionEnd, kept.text.size());
    }
}

// The pasted text has no access code. The code field must then keep "XY" and its caret instead of
// showing filtered remains of the paste, while address and port still reach their fields.
TEST(MultiFieldPasteFormatterTest, AFieldWithoutItsPartKeepsItsValue) {
    ManualConnectTestFields fields;
    const TextEditingValue old = TextEditingValue::withCaretAtEnd(QStringLiteral("XY"));
    const TextEditingValue kept =
        manualConnectPaste(accessCodeFieldFormatters(&fields), old, QStringLiteral("IP: 10.0.0.9\nPort: 9000"));
    EXPECT_EQ(kept, old);
    EXPECT_EQ(fields.texts[0], QStringLiteral("10.0.0.9"));
    EXPECT_EQ(fields.texts[1], QStringLiteral("9000"));
}

// The port field normally keeps the first five digits it is given. Applied to the raw offer text
// that could pick up digits of other values, so the offer has to be parsed before the digits are
// filtered.
TEST(MultiFieldPasteFormatterTest, AnOfferPastedIntoThePortFieldKeepsItsPort) {
    QrPayload offer;
    offer.ipAddress = QStringLiteral("10.0.0.5");
    offer.port = 41000;
    offer.projectId = QStringLiteral("p1");
    offer.accessCode = QStringLiteral("QWE123");
    offer.ownerDeviceId = QStringLiteral("o1");
    offer.createdAt = DateTime::utc(2026, 3, 5, 9, 0, 0);
    offer.expiresAt = DateTime::utc(2026, 3, 5, 9, 15, 0);
    ManualConnectTestFields fields;
    const TextEditingValue kept = manualConnectPaste(portFieldFormatters(&fields), {}, offer.toQrString());
    EXPECT_EQ(kept.text, QStringLiteral("41000"));
    EXPECT_EQ(fields.texts[0], QStringLiteral("10.0.0.5"));
    EXPECT_EQ(fields.texts[2], QStringLiteral("QWE123"));
}

// Only the clipboard matters here; every dialog answers as cancelled.
class ManualConnectClipboard final : public DesktopServices {
public:
    QCoro::Task<std::optional<QString>> pickFileToOpen(QString, QList<FileTypeFilter>) override { co_return {}; }
    QCoro::Task<QStringList> pickFilesToOpen(QString, QList<FileTypeFilter>) override { co_return {}; }
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString, QString, QList<FileTypeFilter>) override {
        co_return {};
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString, QString) override { co_return {}; }
    QCoro::Task<std::optional<QString>> pickImage(QString) override { co_return {}; }
    QCoro::Task<QStringList> pickImages(QString, QList<FileTypeFilter>) override { co_return {}; }
    QCoro::Task<void> shareFiles(QStringList, QString) override { co_return; }
    bool openWithDefaultApplication(const QString&) override { return false; }
    void setClipboardText(const QString& value) override { text = value; }
    QString clipboardText() const override {
        // Lets a test play a clipboard that cannot be read, as opposed to one that is empty.
        if (fails) {
            throw std::runtime_error("clipboard busy");
        }
        return text;
    }
    QString text;
    bool fails = false;
};

// Runs three stages: a form with a single character in one field stays untouched, the same form is
// filled once that field is cleared, and a failing clipboard changes nothing.
TEST(ManualConnectFormParserTest, AutoFillReadsTheClipboardOnlyIntoAnEmptyForm) {
    ManualConnectClipboard clipboard;
    clipboard.text = QStringLiteral("IP: 10.0.0.9\nPort: 9000");
    ManualConnectTestFields fields;
    fields.texts[2] = QStringLiteral("A");
    ManualConnectFormParser::tryAutoFillFromClipboard(fields, clipboard);
    EXPECT_EQ(fields.texts, (std::array<QString, 3>{QString(), QString(), QStringLiteral("A")}));

    fields.texts[2].clear();
    ManualConnectFormParser::tryAutoFillFromClipboard(fields, clipboard);
    // The clipboard had no code, so the third field stays empty while the other two are filled.
    EXPECT_EQ(fields.texts, (std::array<QString, 3>{QStringLiteral("10.0.0.9"), QStringLiteral("9000"), QString()}));

    // Capturing starts just before the failing read, so the single entry expected below belongs to
    // it.
    test::LogCapture logs;
    ManualConnectTestFields untouched;
    clipboard.fails = true;
    ManualConnectFormParser::tryAutoFillFromClipboard(untouched, clipboard);
    EXPECT_EQ(untouched.texts, (std::array<QString, 3>{}));
    // The exception must not leave the call; the log entry is the only trace of it.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Clipboard read failed — skipping")).size(), 1);
}

} // namespace
} // namespace tovrin
