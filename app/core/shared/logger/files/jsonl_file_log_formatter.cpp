/*
 * Turns one log entry into a single line of compact JSON, without a line feed at the end.
 * formatUtf8 drives a LineWriter through a fixed sequence of keys, and finish closes the object.
 * The writer does not check the sequence: a key call must be followed by exactly one value call,
 * or the line is no longer JSON. Absent fields are written as null, so the set of keys is the same
 * for every entry.
 */
#include "core/shared/logger/files/jsonl_file_log_formatter.h"

#include "core/util/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin {

namespace {

// Writes the line straight into bytes, as the compact JSON dump of LogEntry::toJson() would: same keys in
// the same order, same escaping (quote, backslash and control characters only). Building the JSON tree
// first cost more than everything else a kept line does.
class LineWriter {
public:
    explicit LineWriter(std::size_t expectedSize) { m_out.reserve(expectedSize); }

    void key(std::string_view name) {
        // The first key also opens the object: "id" gives {"id": and a following "level" gives
        // ,"level":. Names are written without escaping, so they must be plain text free of quotes
        // and backslashes.
        m_out += m_first ? std::string_view("{\"") : std::string_view(",\"");
        m_first = false;
        m_out += name;
        m_out += "\":";
    }

    void string(const QString& text) {
        // Plain ASCII (nearly every line) is written straight from the UTF-16 text; anything else goes
        // through Qt's UTF-8 conversion, as the JSON dump's text does.
        const qsizetype size = text.size();
        const QChar* chars = text.constData();
        for (qsizetype i = 0; i < size; ++i) {
            if (chars[i].unicode() >= 0x80) {
                string(text.toUtf8());
                return;
            }
        }
        m_out += '"';
        const std::size_t at = m_out.size();
        // Makes room for one byte per UTF-16 unit and fills it in place. At the first unit that
        // needs an escape, the text is cut back to the i bytes already written and the rest is
        // appended, after which the out pointer must not be used, since appending may move the
        // buffer. For a"b, the a stays, then \" and b are appended.
        m_out.resize(at + static_cast<std::size_t>(size));
        char* out = m_out.data() + at;
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t unit = chars[i].unicode();
            if (unit < 0x20 || unit == '"' || unit == '\\') {
                // Escapes are rare: the rest goes character by character.
                m_out.resize(at + static_cast<std::size_t>(i));
                for (qsizetype j = i; j < size; ++j) {
                    character(static_cast<unsigned char>(chars[j].unicode()));
                }
                break;
            }
            out[i] = static_cast<char>(unit);
        }
        m_out += '"';
    }

    // Works byte by byte although the text is UTF-8: bytes of multi-byte characters are 0x80 or
    // above, and character() passes those through unchanged.
    void string(const QByteArray& utf8) {
        m_out += '"';
        for (const char byte : utf8) {
            character(static_cast<unsigned char>(byte));
        }
        m_out += '"';
    }

    void optionalString(const std::optional<QString>& text) {
        if (text) {
            string(*text);
        } else {
            null();
        }
    }

    void null() { m_out += "null"; }

    void number(qint64 value) { m_out += std::to_string(value); }

    // The common kinds are written here; numbers with a fraction and text that is not plain ASCII take
    // the library's own writer, which formats and checks them.
    void json(const Json& value) {
        switch (value.type()) {
        case Json::value_t::null:
            null();
            return;
        case Json::value_t::boolean:
            m_out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            m_out += std::to_string(value.get<std::int64_t>());
            return;
        // Kept apart from the signed case because values above the signed 64-bit maximum would
        // turn negative there.
        case Json::value_t::number_unsigned:
            m_out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::string:
            jsonText(value.get_ref<const std::string&>());
            return;
        // Arrays and objects call json() again for their members, so the call depth follows the
        // nesting of the value.
        case Json::value_t::array: {
            m_out += '[';
            bool first = true;
            for (const Json& item : value) {
                if (!first) {
                    m_out += ',';
                }
                first = false;
                json(item);
            }
            m_out += ']';
            return;
        }
        case Json::value_t::object: {
            m_out += '{';
            bool first = true;
            for (auto item = value.begin(); item != value.end(); ++item) {
                if (!first) {
                    m_out += ',';
                }
                first = false;
                // Unlike the names given to key(), these keys come from the logged data and may
                // hold anything, so they are escaped.
                jsonText(item.key());
                m_out += ':';
                json(item.value());
            }
            m_out += '}';
            return;
        }
        case Json::value_t::number_float:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
        }
        // The indent of -1 keeps the dump on one line, and the replace handler puts replacement
        // characters for invalid UTF-8 where the default would throw. A fraction that is not
        // finite comes out as null.
        m_out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    // Works for any metrics type with a toJson() that gives a Json; a missing record still needs
    // its null, because the key is already written.
    template <typename Record>
    void record(const std::optional<Record>& value) {
        if (value) {
            json(value->toJson());
        } else {
            null();
        }
    }

    QByteArray finish() {
        // Closes the object that the first key opened, so at least one key must have been written.
        m_out += '}';
        return QByteArray(m_out.data(), static_cast<qsizetype>(m_out.size()));
    }

private:
    void jsonText(const std::string& text) {
        // The whole text is checked before anything is appended: the library's dump brings its own
        // quotes, and a half-written string could not be taken back.
        for (const char byte : text) {
            if (static_cast<unsigned char>(byte) >= 0x80) {
                m_out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
        }
        m_out += '"';
        for (const char byte : text) {
            character(static_cast<unsigned char>(byte));
        }
        m_out += '"';
    }

    // Quote, backslash and control characters are escaped; every other byte stands as it is.
    void character(unsigned char byte) {
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            m_out += static_cast<char>(byte);
            return;
        }
        switch (byte) {
        case '"':
            m_out += "\\\"";
            break;
        case '\\':
            m_out += "\\\\";
            break;
        case '\b':
            m_out += "\\b";
            break;
        case '\t':
            m_out += "\\t";
            break;
        case '\n':
            m_out += "\\n";
            break;
        case '\f':
            m_out += "\\f";
            break;
        case '\r':
            m_out += "\\r";
            break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            // The array has no terminating zero, so the length is passed: six characters.
            m_out.append(escaped, sizeof escaped);
            break;
        }
        }
    }

    std::string m_out;
    bool m_first = true;
};

} // namespace

QString JsonlFileLogFormatter::format(const LogEntry& entry) const {
    // Decoded from the bytes, so this text cannot drift from what formatUtf8 gives.
    return QString::fromUtf8(formatUtf8(entry));
}

QByteArray JsonlFileLogFormatter::formatUtf8(const LogEntry& entry) const {
    // Only a starting capacity that saves reallocations; a longer line grows past it.
    LineWriter out(static_cast<std::size_t>(400 + entry.message.size()));
    out.key("id");
    out.string(entry.id);
    out.key("timestamp");
    out.string(logTimestampText(entry.timestamp));
    out.key("level");
    out.string(logLevelName(entry.level));
    out.key("message");
    out.string(entry.message);
    out.key("tag");
    out.optionalString(entry.tag);
    out.key("category");
    out.string(logCategoryName(entry.category));
    out.key("exception");
    out.optionalString(entry.exception);
    out.key("stackTrace");
    out.optionalString(entry.stackTrace);
    out.key("fileName");
    out.optionalString(entry.fileName);
    out.key("lineNumber");
    if (entry.lineNumber) {
        out.number(*entry.lineNumber);
    } else {
        out.null();
    }
    out.key("data");
    if (entry.data) {
        out.json(*entry.data);
    } else {
        out.null();
    }
    out.key("sessionId");
    out.optionalString(entry.sessionId);
    out.key("breadcrumbs");
    // An empty list is written as [] and a missing one as null, and the parser keeps the two apart
    // when it reads the line back.
    if (entry.breadcrumbs) {
        Json list = Json::array();
        for (const Breadcrumb& crumb : *entry.breadcrumbs) {
            list.push_back(crumb.toJson());
        }
        out.json(list);
    } else {
        out.null();
    }
    out.key("networkMetrics");
    out.record(entry.networkMetrics);
    out.key("userActionMetrics");
    out.record(entry.userActionMetrics);
    out.key("databaseMetrics");
    out.record(entry.databaseMetrics);
    out.key("connectionQualityMetrics");
    out.record(entry.connectionQualityMetrics);
    return out.finish();
}

} // namespace tovrin
