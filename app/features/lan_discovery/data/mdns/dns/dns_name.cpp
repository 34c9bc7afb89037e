/*
 * Splits dotted text into DNS labels, joins labels back into text, and measures and compares
 * names. Building a name does not check it: fromText and prepended keep what they are given, and
 * isValid tests the limits when asked. Comparisons and foldedSuffixKey share one ASCII folding, so
 * names that compare equal also have equal keys.
 */
#include "features/lan_discovery/data/mdns/dns/dns_name.h"

#include <QStringList>

namespace tovrin {

namespace {

char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

DnsName DnsName::fromText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QList<QByteArray> labels;
    QByteArray label;
    bool escaped = false;
    for (const char c : utf8) {
        if (escaped) {
            label.append(c);
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '.') {
            labels.append(label);
            label.clear();
        } else {
            label.append(c);
        }
    }
    // The last label has no dot after it, so it is stored here. "a.b." gives two labels, the same
    // as "a.b", while "a..b" keeps its empty middle label, which isValid refuses.
    if (!label.isEmpty() || escaped) {
        labels.append(label);
    }
    return DnsName(labels);
}

DnsName DnsName::prepended(const QByteArray& label) const {
    QList<QByteArray> labels = m_labels;
    labels.prepend(label);
    return DnsName(labels);
}

QString DnsName::toText() const {
    QStringList parts;
    for (const QByteArray& label : m_labels) {
        QString part = QString::fromUtf8(label);
        // Backslashes are doubled before dots are escaped; the other way round, the backslash
        // added for a dot would be doubled too and fromText would split there.
        part.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        part.replace(QLatin1Char('.'), QLatin1String("\\."));
        parts.append(part);
    }
    return parts.join(QLatin1Char('.'));
}

int DnsName::wireLength() const {
    // One byte for the root, then a length byte per label: "_tcp.local" takes 1 + 5 + 6 = 12.
    int length = 1;
    for (const QByteArray& label : m_labels) {
        length += 1 + static_cast<int>(label.size());
    }
    return length;
}

bool DnsName::isValid() const {
    for (const QByteArray& label : m_labels) {
        if (label.isEmpty() || label.size() > kMaxLabelLength) {
            return false;
        }
    }
    return wireLength() <= kMaxWireLength;
}

bool DnsName::labelsEqual(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool DnsName::endsWith(const DnsName& suffix) const {
    const qsizetype offset = m_labels.size() - suffix.m_labels.size();
    if (offset < 0) {
        return false;
    }
    for (qsizetype i = 0; i < suffix.m_labels.size(); ++i) {
        if (!labelsEqual(m_labels[offset + i], suffix.m_labels[i])) {
            return false;
        }
    }
    return true;
}

bool DnsName::operator==(const DnsName& other) const {
    return m_labels.size() == other.m_labels.size() && endsWith(other);
}

QByteArray DnsName::foldedSuffixKey(qsizetype from) const {
    QByteArray key;
    for (qsizetype i = from; i < m_labels.size(); ++i) {
        // The length byte keeps label borders apart: "ab", "c" and "a", "bc" get different keys.
        key.append(static_cast<char>(m_labels[i].size()));
        for (const char c : m_labels[i]) {
            key.append(foldAscii(c));
        }
    }
    return key;
}

} // namespace tovrin
