#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"

#include <QByteArrayView>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <numeric>

namespace tovrin {

namespace {

// Copies the code units as bytes: the text's UTF-8 form when the result is true (all were ASCII).
bool copyAscii(const QString& text, char* out) {
    char16_t seen = 0;
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        seen |= units[i].unicode();
        out[i] = static_cast<char>(units[i].unicode());
    }
    return seen < 0x80;
}

// "key=value" in UTF-8. Keys and nearly every value are ASCII, whose UTF-8 bytes are the code units
// one for one: those are copied straight into one buffer of the right size.
QByteArray txtString(const QString& key, const QString& value) {
    QByteArray string(key.size() + 1 + value.size(), Qt::Uninitialized);
    char* out = string.data();
    out[key.size()] = '=';
    if (copyAscii(key, out) && copyAscii(value, out + key.size() + 1)) {
        return string;
    }
    return key.toUtf8() + '=' + value.toUtf8();
}

// One "key=value" string as read, before it goes into the map.
struct TxtEntry {
    QString key;
    QByteArrayView value;
    // The key's place in the code-unit order of the known keys; -1 for any other key.
    int rank = -1;
    // The string's place in the record.
    qsizetype position = 0;
};

// The known keys' places in code-unit order, by MdnsTxtKey, so that two known keys compare as integers.
const std::array<int, kMdnsTxtKeyCount>& knownKeyRanks() {
    static const std::array<int, kMdnsTxtKeyCount> ranks = [] {
        std::array<int, kMdnsTxtKeyCount> byOrder;
        std::iota(byOrder.begin(), byOrder.end(), 0);
        std::sort(byOrder.begin(), byOrder.end(), [](int a, int b) {
            return MdnsTxtProcessor::keyText(static_cast<MdnsTxtKey>(a)) <
                   MdnsTxtProcessor::keyText(static_cast<MdnsTxtKey>(b));
        });
        std::array<int, kMdnsTxtKeyCount> result;
        for (int place = 0; place < kMdnsTxtKeyCount; ++place) {
            result[static_cast<std::size_t>(byOrder[static_cast<std::size_t>(place)])] = place;
        }
        return result;
    }();
    return ranks;
}

// A known key shares the one string of the key table and takes its rank.
TxtEntry txtEntry(QByteArrayView key, QByteArrayView value, qsizetype position) {
    if (const auto known = MdnsTxtProcessor::keyOf(key)) {
        return {MdnsTxtProcessor::keyText(*known), value, knownKeyRanks()[static_cast<std::size_t>(*known)], position};
    }
    return {QString::fromUtf8(key), value, -1, position};
}

// The map's order (code units), through the ranks where both keys are known.
bool txtKeyBefore(const TxtEntry& a, const TxtEntry& b) {
    return a.rank >= 0 && b.rank >= 0 ? a.rank < b.rank : a.key < b.key;
}

} // namespace

QList<QByteArray> txtStringsFromAttributes(const MdnsTxtAttributes& attributes) {
    QList<QByteArray> strings;
    strings.reserve(attributes.size());
    for (const auto& [key, value] : attributes) {
        strings.append(txtString(key, value));
    }
    return strings;
}

DnsTxtAttributes attributesFromTxtStrings(const QList<QByteArray>& strings) {
    DnsTxtAttributes result;
    QVarLengthArray<TxtEntry, 24> entries;
    for (const QByteArray& string : strings) {
        if (string.isEmpty()) {
            continue;
        }
        const qsizetype equals = string.indexOf('=');
        if (equals <= 0) {
            ++result.droppedEntries;
            continue;
        }
        const QByteArrayView bytes(string);
        entries.append(txtEntry(bytes.first(equals), bytes.sliced(equals + 1), entries.size()));
    }
    // Sorted first, the entries go into the map at its end without a search. Of a repeated key the
    // first string leads its run and stands.
    std::sort(entries.begin(), entries.end(), [](const TxtEntry& a, const TxtEntry& b) {
        return txtKeyBefore(a, b) || (!txtKeyBefore(b, a) && a.position < b.position);
    });
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0 && !txtKeyBefore(entries[i - 1], entries[i])) {
            continue;
        }
        // The value is moved into its place rather than copied there.
        auto inserted = result.attributes.insert(result.attributes.cend(), entries[i].key, QString());
        *inserted = QString::fromUtf8(entries[i].value);
    }
    return result;
}

} // namespace tovrin
