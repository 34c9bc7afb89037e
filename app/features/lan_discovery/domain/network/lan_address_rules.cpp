#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <QStringList>
#include <QStringTokenizer>
#include <QStringView>

#include <array>

namespace tovrin {

namespace {

// "100.64.0.0/10": the first part is "100" and the second an integer from 64 to 127.
bool isCarrierGradeNat(const QString& address) {
    if (!address.startsWith(QLatin1String("100."))) {
        return false;
    }
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return false;
    }
    bool ok = false;
    const int second = parts.at(1).toInt(&ok);
    return ok && second >= 64 && second <= 127;
}

} // namespace

bool isDecimalIpv4Octet(QStringView part) {
    if (part.isEmpty()) {
        return false;
    }
    int value = 0;
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
        // Testing after each digit keeps a long run of digits from overflowing value; 256 fails at
        // its third digit, while 007 passes as 7.
        if (value > 255) {
            return false;
        }
    }
    return true;
}

bool isDialableIpv4(const QString& address) {
    // Read in place: this runs for every address of every announcement parsed.
    const QStringView text = QStringView(address).trimmed();
    if (text.isEmpty() || text.contains(u':') || text.contains(u'%')) {
        return false;
    }
    std::array<QStringView, 4> parts;
    std::size_t count = 0;
    for (const QStringView part : QStringTokenizer(text, u'.')) {
        // The count test comes first so that a fifth part is refused before it could be written
        // past the array. The length limit refuses 0001, which the octet check alone would accept.
        if (count == parts.size() || part.size() > 3 || !isDecimalIpv4Octet(part)) {
            return false;
        }
        parts[count++] = part;
    }
    if (count != parts.size() || parts[0] == u"127" || parts[0] == u"0") {
        return false;
    }
    return !(parts[0] == u"169" && parts[1] == u"254");
}

bool isUndialableRangeIpv4(const QString& address) {
    const QString text = address.trimmed();
    if (text.isEmpty()) {
        return false;
    }
    if (isCarrierGradeNat(text)) {
        return true;
    }
    // The trailing dot ends each prefix on a whole part, so 172.17. does not match 172.170.0.1.
    static constexpr std::array<const char*, 7> kPrefixes = {"192.0.0.", "169.254.", "10.211.55.", "10.37.129.",
                                                             "172.17.",  "172.18.",  "192.168.56."};
    for (const char* prefix : kPrefixes) {
        if (text.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

bool isInboundEvidence(const std::optional<QString>& remoteAddress) {
    QString text = remoteAddress.value_or(QString()).trimmed();
    if (text.isEmpty()) {
        return false;
    }
    if (text.startsWith(QLatin1String("::ffff:"))) {
        text = text.mid(7);
    }
    return text != QLatin1String("::1") && !text.startsWith(QLatin1String("127."));
}

QString wsUrlFor(const QString& host, int port) {
    QString address = host.trimmed();
    if (!address.contains(QLatin1Char(':'))) {
        return QStringLiteral("ws://%1:%2").arg(address).arg(port);
    }
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']'))) {
        address = address.mid(1, address.size() - 2);
    }
    // Unescaping before escaping makes fe80::1%eth0 and fe80::1%25eth0 both end as fe80::1%25eth0;
    // escaping alone would turn the second into fe80::1%2525eth0.
    address.replace(QLatin1String("%25"), QLatin1String("%"));
    address.replace(QLatin1String("%"), QLatin1String("%25"));
    return QStringLiteral("ws://[%1]:%2").arg(address).arg(port);
}

} // namespace tovrin
