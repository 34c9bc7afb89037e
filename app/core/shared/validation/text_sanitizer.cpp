/*
 * Sorts each UTF-16 unit into a kind with kindOf, from which sanitize rebuilds the text.
 * singleLine and multiLine differ only in the keepLines flag, and tags runs singleLine over a
 * list. Text that isClean finds nothing to change in is returned as it came.
 */
#include "core/shared/validation/text_sanitizer.h"

#include <QSet>

namespace tovrin {

namespace {

enum class CharKind { kept, lineBreak, tab, removed };

// Surrogates match no case or range below, so characters beyond U+FFFF pass through whole although
// units are judged one at a time.
CharKind kindOf(char16_t c) {
    switch (c) {
    case u'\n':
    case u'\r':
    case u'\x85': // next line
    case u'\u2028':
    case u'\u2029':
        return CharKind::lineBreak;
    case u'\t':
        return CharKind::tab;
    default:
        break;
    }
    // The switch has to come first: LF, CR, tab and U+0085 also lie in these ranges and would
    // otherwise be removed.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
        return CharKind::removed;
    }
    return CharKind::kept;
}

bool isClean(const QString& text) {
    for (const QChar c : text) {
        if (kindOf(c.unicode()) != CharKind::kept) {
            return false;
        }
    }
    return true;
}

QString sanitize(const QString& text, bool keepLines) {
    // Text with line breaks goes on to the loop even when keepLines is set, because CR and the
    // other breaks must become LF.
    if (isClean(text)) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (kindOf(c)) {
        case CharKind::kept:
            result.append(QChar(c));
            break;
        case CharKind::lineBreak:
            // CR LF is one break.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
                // Skips the LF of the pair, so "a\r\nb" gives "a b" with one blank, not two.
                ++i;
            }
            result.append(keepLines ? QLatin1Char('\n') : QLatin1Char(' '));
            break;
        case CharKind::tab:
            if (!keepLines) {
                result.append(QLatin1Char(' '));
            }
            break;
        case CharKind::removed:
            break;
        }
    }
    return result;
}

} // namespace

QString TextSanitizer::singleLine(const QString& text) {
    return sanitize(text, false);
}

std::optional<QString> TextSanitizer::singleLine(const std::optional<QString>& text) {
    return text ? std::optional<QString>(singleLine(*text)) : std::nullopt;
}

QString TextSanitizer::multiLine(const QString& text) {
    return sanitize(text, true);
}

std::optional<QString> TextSanitizer::multiLine(const std::optional<QString>& text) {
    return text ? std::optional<QString>(multiLine(*text)) : std::nullopt;
}

QStringList TextSanitizer::tags(const QStringList& tags) {
    QStringList result;
    QSet<QString> seen;
    for (const QString& tag : tags) {
        const QString clean = singleLine(tag);
        // Repeats are judged after cleaning: "a\tb" and "a b" both become "a b", and only the
        // first is kept, in its place in the order.
        if (!clean.isEmpty() && !seen.contains(clean)) {
            seen.insert(clean);
            result.append(clean);
        }
    }
    // Nothing was changed: the caller's list is kept as it is (shared, not copied).
    return result == tags ? tags : result;
}

} // namespace tovrin
