/*
 * Cleans up what a user types or pastes into the address, port and access code fields of the
 * connection form. Each field has an ordered list of formatters, and applyTextInputFormatters
 * feeds the output of one into the next. The paste formatter comes first and can spread one pasted
 * text over all three fields; the later ones filter, shorten or reshape the text of their own
 * field. Caret positions are recomputed with the text, since dropped or added characters would
 * otherwise shift them.
 */
#include "features/project_sharing/presentation/state/connection_text_formatters.h"

#include "features/project_sharing/presentation/state/manual_connect_form_parser.h"

#include <algorithm>

namespace tovrin {

namespace {

constexpr int kIpFormatterMaxDots = 3;
constexpr int kIpFormatterMaxOctetDigits = 3;
constexpr int kIpFormatterMaxOctet = 255;
// An octet above this cannot take a third digit without passing 255.
constexpr int kIpFormatterAutoDotAbove = 25;
// A change longer than this over the old text is taken for a paste, not typing.
constexpr qsizetype kPasteFormatterTypingLength = 5;
constexpr int kPortFieldMaxLength = 5;
constexpr int kAccessCodeFieldMaxLength = 6;

bool ipFormatterKeeps(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
}

// "300" becomes "255", while an octet in range keeps its text, leading zeros included.
QString ipFormatterClamped(const QString& octet) {
    return octet.toInt() > kIpFormatterMaxOctet ? QString::number(kIpFormatterMaxOctet) : octet;
}

bool allowedFormatterKeeps(QChar c, AllowedCharactersFormatter::Allowed allowed) {
    // Compares with ASCII ranges, so accented letters and digits of other scripts are dropped.
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (allowed == AllowedCharactersFormatter::Allowed::digits) {
        return digit;
    }
    return digit || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// The number of kept characters before `position`.
template <typename Keep>
int formatterKeptBefore(const QString& text, int position, Keep keep) {
    // A position of -1 counts as 0, and one past the end counts as the text's length.
    const int end = std::clamp(position, 0, static_cast<int>(text.size()));
    int kept = 0;
    for (int i = 0; i < end; ++i) {
        kept += keep(text.at(i)) ? 1 : 0;
    }
    return kept;
}

} // namespace

TextEditingValue applyTextInputFormatters(const TextInputFormatterList& formatters, const TextEditingValue& oldValue,
                                          const TextEditingValue& newValue) {
    TextEditingValue value = newValue;
    for (const auto& formatter : formatters) {
        // Every formatter sees the same old value, the one before the edit, but the new value as
        // left by its predecessor. A formatter that refuses an edit by returning the old value
        // does not stop the ones after it.
        value = formatter->formatEditUpdate(oldValue, value);
    }
    return value;
}

TextEditingValue IpAddressTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                               const TextEditingValue& newValue) const {
    // Lets the field be cleared; the check below would otherwise refuse empty text.
    if (newValue.text.isEmpty()) {
        return newValue;
    }
    QString cleaned;
    for (const QChar c : newValue.text) {
        if (ipFormatterKeeps(c)) {
            cleaned.append(c);
        }
    }
    // Refuses the edit when no digit or dot is left, or when a dot comes before the first digit.
    if (cleaned.isEmpty() || cleaned.startsWith(QLatin1Char('.'))) {
        return oldValue;
    }
    // Dots are added only when the text did not get shorter. Deleting the dot of "192." leaves
    // "192", 3 characters against 4, so the dot is not put straight back.
    const bool forward = cleaned.size() >= oldValue.text.size();
    const int cleanedCaret = formatterKeptBefore(newValue.text, newValue.selectionEnd, ipFormatterKeeps);

    QString output;
    QString octet;
    int dots = 0;
    // Where each cleaned character's output begins.
    std::vector<int> positions;
    positions.reserve(static_cast<size_t>(cleaned.size()));
    const auto writeOctet = [&](bool withDot) {
        output.append(ipFormatterClamped(octet));
        if (withDot) {
            output.append(QLatin1Char('.'));
            ++dots;
        }
        octet.clear();
    };
    for (const QChar c : cleaned) {
        positions.push_back(static_cast<int>(output.size() + octet.size()));
        if (c == QLatin1Char('.')) {
            // A dot after an empty octet is dropped, so typing one right after an automatic dot
            // does not double it. A fourth dot is dropped too.
            if (!octet.isEmpty() && dots < kIpFormatterMaxDots) {
                writeOctet(true);
            }
            continue;
        }
        const QString extended = octet + c;
        // Closes one of the first three octets once it has three digits or can take no more: "26"
        // becomes "26.", while "25" waits because 250 to 255 are still possible. Typing "192168"
        // one digit at a time thus gives "192.168.".
        if (forward && dots < kIpFormatterMaxDots &&
            (extended.size() == kIpFormatterMaxOctetDigits || extended.toInt() > kIpFormatterAutoDotAbove)) {
            octet = extended;
            writeOctet(true);
        } else if (extended.size() <= kIpFormatterMaxOctetDigits) {
            octet = extended;
        }
    }
    if (!octet.isEmpty()) {
        writeOctet(false);
    }
    const int outputLength = static_cast<int>(output.size());
    int caret = outputLength;
    // The caret goes to where the character after it now begins, or to the end if none follows.
    // For "1921" with the caret after the 2, the output is "192.1" and the caret moves from 3 to
    // 4, past the added dot.
    if (cleanedCaret == 0) {
        caret = 0;
    } else if (cleanedCaret < static_cast<int>(positions.size())) {
        caret = std::min(positions[static_cast<size_t>(cleanedCaret)], outputLength);
    }
    return TextEditingValue::withCaret(std::move(output), caret);
}

MultiFieldPasteFormatter::MultiFieldPasteFormatter(ConnectionFieldTexts* fields, ConnectionFieldSlot slot)
    : m_fields(fields), m_slot(slot) {}

TextEditingValue MultiFieldPasteFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                            const TextEditingValue& newValue) const {
    if (newValue.text.size() <= oldValue.text.size() + kPasteFormatterTypingLength) {
        return newValue;
    }
    const QString trimmed = newValue.text.trimmed();
    const bool multiField = newValue.text.contains(QLatin1Char('\n')) || newValue.text.contains(QLatin1Char('\r')) ||
                            newValue.text.contains(QStringLiteral(": ")) ||
                            (trimmed.startsWith(QLatin1Char('{')) && trimmed.endsWith(QLatin1Char('}')));
    if (!multiField) {
        return newValue;
    }
    const std::optional<ManualConnectParseResult> parsed = ManualConnectFormParser::tryParseAnyFormat(newValue.text);
    if (!parsed) {
        return newValue;
    }
    // Returns a reference into parsed, so no part is copied. The access code case leaves the
    // switch to reach the final return, which gives every path a result.
    const auto partFor = [&parsed](ConnectionFieldSlot slot) -> const std::optional<QString>& {
        switch (slot) {
        case ConnectionFieldSlot::ip:
            return parsed->ip;
        case ConnectionFieldSlot::port:
            return parsed->port;
        case ConnectionFieldSlot::accessCode:
            break;
        }
        return parsed->accessCode;
    };
    if (m_fields != nullptr) {
        for (const ConnectionFieldSlot slot :
             {ConnectionFieldSlot::ip, ConnectionFieldSlot::port, ConnectionFieldSlot::accessCode}) {
            // The edited field is skipped because it gets its text through the return value. Parts
            // missing from the paste leave their fields as they were.
            if (slot != m_slot && partFor(slot)) {
                m_fields->setFieldText(slot, *partFor(slot));
            }
        }
    }
    const std::optional<QString>& own = partFor(m_slot);
    // The paste held nothing for this field, so its old text stays, though other fields may just
    // have been filled.
    if (!own) {
        return oldValue;
    }
    return TextEditingValue::withCaretAtEnd(*own);
}

TextEditingValue UpperCaseTextFormatter::formatEditUpdate(const TextEditingValue&,
                                                          const TextEditingValue& newValue) const {
    // Selection offsets are kept, which fits only while upper-casing keeps the length. The access
    // code list filters to ASCII first, so a letter like "ß", which turns into "SS", does not get
    // this far.
    return TextEditingValue{newValue.text.toUpper(), newValue.selectionStart, newValue.selectionEnd};
}

TextEditingValue AllowedCharactersFormatter::formatEditUpdate(const TextEditingValue&,
                                                              const TextEditingValue& newValue) const {
    const auto keep = [this](QChar c) { return allowedFormatterKeeps(c, m_allowed); };
    QString kept;
    for (const QChar c : newValue.text) {
        if (keep(c)) {
            kept.append(c);
        }
    }
    if (kept.size() == newValue.text.size()) {
        return newValue;
    }
    // Start and end are mapped separately, so a selection survives: "12-34" with the caret at 3
    // becomes "1234" with the caret at 2.
    return TextEditingValue{kept, formatterKeptBefore(newValue.text, newValue.selectionStart, keep),
                            formatterKeptBefore(newValue.text, newValue.selectionEnd, keep)};
}

TextEditingValue LengthLimitingFormatter::formatEditUpdate(const TextEditingValue&,
                                                           const TextEditingValue& newValue) const {
    if (newValue.text.size() <= m_maxLength) {
        return newValue;
    }
    return TextEditingValue{newValue.text.left(m_maxLength), std::min(newValue.selectionStart, m_maxLength),
                            std::min(newValue.selectionEnd, m_maxLength)};
}

TextInputFormatterList ipAddressFieldFormatters(ConnectionFieldTexts* fields) {
    // The paste formatter has to run first: the address formatter would strip the line breaks,
    // colons and braces it looks for. It keeps the pointer it is given, so fields, unless null,
    // must stay alive as long as the formatter is used.
    return {std::make_shared<MultiFieldPasteFormatter>(fields, ConnectionFieldSlot::ip),
            std::make_shared<IpAddressTextInputFormatter>()};
}

TextInputFormatterList portFieldFormatters(ConnectionFieldTexts* fields) {
    // Filtering comes before the length limit, so dropped characters do not use up room: "a12345"
    // gives "12345", where the reverse order would give "1234". The number's range is not checked
    // here, and "99999" passes.
    return {std::make_shared<MultiFieldPasteFormatter>(fields, ConnectionFieldSlot::port),
            std::make_shared<AllowedCharactersFormatter>(AllowedCharactersFormatter::Allowed::digits),
            std::make_shared<LengthLimitingFormatter>(kPortFieldMaxLength)};
}

TextInputFormatterList accessCodeFieldFormatters(ConnectionFieldTexts* fields) {
    // A pasted "ab-12-cd" is filtered to "ab12cd", fits the limit of 6 and ends as "AB12CD".
    // Limiting first would have cut it to "ab-12-" and lost the last two letters.
    return {std::make_shared<MultiFieldPasteFormatter>(fields, ConnectionFieldSlot::accessCode),
            std::make_shared<AllowedCharactersFormatter>(AllowedCharactersFormatter::Allowed::lettersAndDigits),
            std::make_shared<LengthLimitingFormatter>(kAccessCodeFieldMaxLength),
            std::make_shared<UpperCaseTextFormatter>()};
}

} // namespace tovrin
