#include "core/shared/sync_protocol/ws_frame.h"

#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/json.h"

#include <cstring>

namespace tovrin {

namespace {

Json parseWsFrameWhole(const QByteArray& utf8) {
    try {
        // `depth` counts the containers around an event: a container opened at depth 64 is the 65th level.
        return Json::parse(utf8.constBegin(), utf8.constEnd(), [](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (opens && depth >= kWsMaxFrameDepth) {
                throw FormatException(QStringLiteral("JSON nested deeper than %1 levels").arg(kWsMaxFrameDepth));
            }
            return true;
        });
    } catch (const Json::exception& error) {
        throw FormatException(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }
}

// A file chunk's frame is one long base64 text in a small envelope, and reading that text character by
// character was most of a chunk's cost. A string value this long, printable ASCII without escapes, reads
// as its own bytes: it is lifted out and the rest parsed around it.
constexpr qsizetype kWsLiftedStringLength = 64 * 1024;

struct LiftedString {
    qsizetype open = 0;       // its opening quote
    qsizetype close = 0;      // its closing quote
    qsizetype valueIndex = 0; // how many string values come before it
};

bool printableAscii(const char* begin, qsizetype length) {
    bool printable = true;
    for (qsizetype i = 0; i < length; ++i) {
        printable &= static_cast<unsigned char>(begin[i] - 0x20) < 0x60;
    }
    return printable;
}

// The first long string value the text holds, or nothing when it has none, nests too deep or is cut
// short (the whole parse then says what is wrong).
std::optional<LiftedString> findLiftableString(const QByteArray& utf8) {
    const char* const text = utf8.constData();
    const qsizetype size = utf8.size();
    int depth = 0;
    qsizetype values = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            if (++depth > kWsMaxFrameDepth) {
                return std::nullopt;
            }
            continue;
        }
        if (c == ']' || c == '}') {
            --depth;
            continue;
        }
        if (c != '"') {
            continue;
        }
        bool escaped = false;
        qsizetype from = i + 1;
        qsizetype close = -1;
        while (from < size) {
            const auto* quote = static_cast<const char*>(std::memchr(text + from, '"', size_t(size - from)));
            if (quote == nullptr) {
                return std::nullopt;
            }
            const auto* backslash =
                static_cast<const char*>(std::memchr(text + from, '\\', size_t(quote - text - from)));
            if (backslash == nullptr) {
                close = quote - text;
                break;
            }
            escaped = true;
            from = backslash - text + 2;
        }
        if (close < 0) {
            return std::nullopt;
        }
        qsizetype next = close + 1;
        while (next < size && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) {
            ++next;
        }
        const bool key = next < size && text[next] == ':';
        if (!key) {
            const qsizetype length = close - i - 1;
            if (!escaped && length >= kWsLiftedStringLength && printableAscii(text + i + 1, length)) {
                return LiftedString{i, close, values};
            }
            ++values;
        }
        i = close;
    }
    return std::nullopt;
}

// Builds the value as the plain parser does, putting the lifted text back in place of its empty stand-in.
class LiftingSax : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    LiftingSax(Json& result, std::string lifted, qsizetype valueIndex)
        : json_sax_dom_parser(result, true), m_lifted(std::move(lifted)), m_valueIndex(valueIndex) {}

    bool string(std::string& value) {
        if (m_seen++ == m_valueIndex) {
            value = std::move(m_lifted);
        }
        return json_sax_dom_parser::string(value);
    }

private:
    std::string m_lifted;
    qsizetype m_valueIndex;
    qsizetype m_seen = 0;
};

Json parseWsFrameUtf8(const QByteArray& utf8) {
    if (utf8.size() < kWsLiftedStringLength) {
        return parseWsFrameWhole(utf8);
    }
    const std::optional<LiftedString> lifted = findLiftableString(utf8);
    if (!lifted) {
        return parseWsFrameWhole(utf8);
    }
    QByteArray rest;
    rest.reserve(utf8.size() - (lifted->close - lifted->open - 1));
    rest.append(utf8.constData(), lifted->open + 1);
    rest.append(utf8.constData() + lifted->close, utf8.size() - lifted->close);
    Json result;
    try {
        LiftingSax sax(result,
                       std::string(utf8.constData() + lifted->open + 1, size_t(lifted->close - lifted->open - 1)),
                       lifted->valueIndex);
        if (Json::sax_parse(rest.constBegin(), rest.constEnd(), &sax)) {
            return result;
        }
    } catch (const Json::exception&) {
    }
    // Whatever is wrong is said as the whole parse says it.
    return parseWsFrameWhole(utf8);
}

} // namespace

std::optional<Json> parseWsFrame(const QString& text) {
    if (text.size() > kWsMaxFrameLength) {
        return std::nullopt;
    }
    // A lone surrogate has no UTF-8 form: toUtf8 would replace it and hide the damage. Most frames hold
    // no surrogate at all, which one quick pass shows.
    const ushort* units = text.utf16();
    bool anySurrogate = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        anySurrogate |= (units[i] & 0xF800) == 0xD800;
    }
    for (qsizetype i = 0; anySurrogate && i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            throw FormatException(QStringLiteral("Invalid JSON: unpaired surrogate at %1").arg(i));
        }
    }
    return parseWsFrameUtf8(text.toUtf8());
}

std::optional<Json> parseWsFrame(const QByteArray& bytes) {
    if (bytes.size() > kWsMaxFrameLength) {
        return std::nullopt;
    }
    return parseWsFrameUtf8(bytes);
}

} // namespace tovrin
