#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace tovrin {

// A field's text with its selection (start == end: a caret).
struct TextEditingValue {
    QString text;
    int selectionStart = 0;
    int selectionEnd = 0;

    static TextEditingValue withCaret(QString text, int caret) {
        return TextEditingValue{std::move(text), caret, caret};
    }
    static TextEditingValue withCaretAtEnd(QString text) {
        const int end = static_cast<int>(text.size());
        return withCaret(std::move(text), end);
    }

    bool operator==(const TextEditingValue&) const = default;
};

// Which of the manual connection form's three fields a formatter serves.
enum class ConnectionFieldSlot { ip, port, accessCode };

// The three fields of the manual connection form, as the paste formatter and the clipboard auto-fill
// see them. Setting a field's text this way does not run that field's formatters.
class ConnectionFieldTexts {
public:
    virtual ~ConnectionFieldTexts() = default;
    virtual QString fieldText(ConnectionFieldSlot slot) const = 0;
    virtual void setFieldText(ConnectionFieldSlot slot, const QString& text) = 0;
};

// Maps one edit of a field (the value before, the value the edit would give) to the value the field
// keeps. Returning the old value refuses the edit.
class TextInputFormatter {
public:
    virtual ~TextInputFormatter() = default;
    virtual TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                              const TextEditingValue& newValue) const = 0;
};

using TextInputFormatterList = std::vector<std::shared_ptr<const TextInputFormatter>>;

// Runs the formatters in order, each on the previous one's result.
TextEditingValue applyTextInputFormatters(const TextInputFormatterList& formatters, const TextEditingValue& oldValue,
                                          const TextEditingValue& newValue);

// Keeps the address field a well-formed dotted quad while typing: only digits and dots, at most four
// octets of at most three digits, each clamped to 255, and a dot written as soon as an octet cannot
// grow further (three digits, or a value above 25) while typing forward.
class IpAddressTextInputFormatter final : public TextInputFormatter {
public:
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;
};

// Spreads pasted connection details (the owner's QR text or "label: value" lines) over the three
// fields: the other two fields are set, this one keeps only its own part. Plain typing passes.
class MultiFieldPasteFormatter final : public TextInputFormatter {
public:
    // The fields must outlive the formatter.
    MultiFieldPasteFormatter(ConnectionFieldTexts* fields, ConnectionFieldSlot slot);

    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;

private:
    ConnectionFieldTexts* m_fields;
    ConnectionFieldSlot m_slot;
};

// The new text in upper case, selection unchanged.
class UpperCaseTextFormatter final : public TextInputFormatter {
public:
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;
};

// Removes every character outside the allowed set ("digits" or "letters and digits"), keeping the
// caret after the same kept characters.
class AllowedCharactersFormatter final : public TextInputFormatter {
public:
    enum class Allowed { digits, lettersAndDigits };
    explicit AllowedCharactersFormatter(Allowed allowed) : m_allowed(allowed) {}

    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;

private:
    Allowed m_allowed;
};

// Cuts the new text to at most maxLength characters.
class LengthLimitingFormatter final : public TextInputFormatter {
public:
    explicit LengthLimitingFormatter(int maxLength) : m_maxLength(maxLength) {}

    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;

private:
    int m_maxLength;
};

// The formatters of each field of the manual connection form, in order.
TextInputFormatterList ipAddressFieldFormatters(ConnectionFieldTexts* fields);
TextInputFormatterList portFieldFormatters(ConnectionFieldTexts* fields);
TextInputFormatterList accessCodeFieldFormatters(ConnectionFieldTexts* fields);

} // namespace tovrin
