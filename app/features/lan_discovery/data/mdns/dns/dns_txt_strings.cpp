#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"

namespace tovrin {

QList<QByteArray> txtStringsFromAttributes(const MdnsTxtAttributes& attributes) {
    QList<QByteArray> strings;
    strings.reserve(attributes.size());
    for (const auto& [key, value] : attributes) {
        strings.append(key.toUtf8() + '=' + value.toUtf8());
    }
    return strings;
}

DnsTxtAttributes attributesFromTxtStrings(const QList<QByteArray>& strings) {
    DnsTxtAttributes result;
    for (const QByteArray& string : strings) {
        if (string.isEmpty()) {
            continue;
        }
        const qsizetype equals = string.indexOf('=');
        if (equals <= 0) {
            ++result.droppedEntries;
            continue;
        }
        const QString key = QString::fromUtf8(string.left(equals));
        if (!result.attributes.contains(key)) {
            result.attributes.insert(key, QString::fromUtf8(string.mid(equals + 1)));
        }
    }
    return result;
}

} // namespace tovrin
