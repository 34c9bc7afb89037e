#include "core/shared/sync_protocol/sync_message_authenticator.h"

#include "core/error/exceptions.h"
#include "core/util/json.h"
#include "core/util/number_format.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

void writeEscapedUnit(QString& out, char16_t unit) {
    out += QStringLiteral("\\u") + QString::number(unit, 16).rightJustified(4, QLatin1Char('0'));
}

// Only the quotation mark, the backslash and control characters are escaped; everything else,
// non-ASCII included, is written as it is. A surrogate without its partner cannot come out of Json
// (it holds UTF-8, and invalid bytes decode to U+FFFD) but can arrive in the id or type texts.
void writeString(QString& out, QStringView text) {
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        switch (unit) {
        case u'"':
            out += QLatin1String("\\\"");
            continue;
        case u'\\':
            out += QLatin1String("\\\\");
            continue;
        case u'\b':
            out += QLatin1String("\\b");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\f':
            out += QLatin1String("\\f");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        default:
            break;
        }
        if (unit < 0x20) {
            writeEscapedUnit(out, unit);
        } else if (QChar::isHighSurrogate(unit)) {
            if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += text[i];
                out += text[i + 1];
                ++i;
            } else {
                writeEscapedUnit(out, unit);
            }
        } else if (QChar::isLowSurrogate(unit)) {
            writeEscapedUnit(out, unit); // a paired one was consumed with its high half
        } else {
            out += QChar(unit);
        }
    }
    out += QLatin1Char('"');
}

// An open map or list: its children in writing order (map entries sorted by key).
struct OpenContainer {
    bool isMap = false;
    std::vector<std::pair<QString, const Json*>> children;
    std::size_t next = 0;
};

// Writes a scalar, or writes the opening bracket of a container and pushes it.
void writeOrOpen(QString& out, std::vector<OpenContainer>& open, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        OpenContainer map{true, {}, 0};
        map.children.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            map.children.emplace_back(QString::fromStdString(it.key()), &it.value());
        }
        // QString orders by UTF-16 code units, as peers do; the UTF-8 bytes of the keys would not.
        std::sort(map.children.begin(), map.children.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out += QLatin1Char('{');
        open.push_back(std::move(map));
        return;
    }
    case Json::value_t::array: {
        OpenContainer list{false, {}, 0};
        list.children.reserve(value.size());
        for (const Json& element : value) {
            list.children.emplace_back(QString(), &element);
        }
        out += QLatin1Char('[');
        open.push_back(std::move(list));
        return;
    }
    case Json::value_t::null:
        out += QLatin1String("null");
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? QLatin1String("true") : QLatin1String("false");
        return;
    case Json::value_t::number_integer:
        out += QString::number(value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += QString::number(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        out += formatDouble(value.get<double>());
        return;
    case Json::value_t::string:
        writeString(out, QString::fromStdString(value.get_ref<const std::string&>()));
        return;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw FormatException(
        QStringLiteral("A signed message cannot hold a value of type %1").arg(QString::fromUtf8(value.type_name())));
}

// Iterative rather than recursive: the payload comes from a peer before it is authenticated, and deep
// nesting must not exhaust the stack.
void writeCanonical(QString& out, const Json& root) {
    std::vector<OpenContainer> open;
    writeOrOpen(out, open, root);
    while (!open.empty()) {
        OpenContainer& top = open.back();
        if (top.next == top.children.size()) {
            out += top.isMap ? QLatin1Char('}') : QLatin1Char(']');
            open.pop_back();
            continue;
        }
        if (top.next > 0) {
            out += QLatin1Char(',');
        }
        const auto& [key, child] = top.children[top.next++];
        if (top.isMap) {
            writeString(out, key);
            out += QLatin1Char(':');
        }
        const Json& value = *child; // lives in the payload, not in the stack that may grow below
        writeOrOpen(out, open, value);
    }
}

} // namespace

QString SyncMessageAuthenticator::canonicalize(const std::optional<QString>& messageId, const Json& payload,
                                               const DateTime& timestamp, const QString& type) {
    // The four keys are written in their code-unit order.
    QString out;
    out += QLatin1String("{\"message_id\":");
    if (messageId) {
        writeString(out, *messageId);
    } else {
        out += QLatin1String("null");
    }
    out += QLatin1String(",\"payload\":");
    writeCanonical(out, payload);
    out += QLatin1String(",\"timestamp\":");
    writeString(out, timestamp.toUtc().toIso8601String());
    out += QLatin1String(",\"type\":");
    writeString(out, type);
    out += QLatin1Char('}');
    return out;
}

QString SyncMessageAuthenticator::sign(const QString& canonical, const QByteArray& key) {
    if (key.size() < minimumKeyLength) {
        throw StateError(QStringLiteral("Signing key must be at least 32 bytes"));
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(canonical.toUtf8(), key, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64());
}

bool SyncMessageAuthenticator::verify(const QString& canonical, const QString& signature, const QByteArray& key) {
    if (signature.isEmpty() || key.size() < minimumKeyLength) {
        return false;
    }
    const QByteArray expected = sign(canonical, key).toUtf8();
    const QByteArray received = signature.toUtf8();
    // Always runs over the longer length so the time taken does not tell how much of a guess was
    // right. Each byte difference is ORed in: XOR-ing them together could let two differences cancel.
    const qsizetype longer = std::max(expected.size(), received.size());
    quint64 difference = static_cast<quint64>(expected.size()) ^ static_cast<quint64>(received.size());
    for (qsizetype i = 0; i < longer; ++i) {
        const quint8 a = i < expected.size() ? static_cast<quint8>(expected[i]) : quint8(0);
        const quint8 b = i < received.size() ? static_cast<quint8>(received[i]) : quint8(0);
        difference |= static_cast<quint64>(a ^ b);
    }
    return difference == 0;
}

} // namespace tovrin
