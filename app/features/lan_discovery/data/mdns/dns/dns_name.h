#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tovrin {

// A domain name as its labels (raw bytes, UTF-8 for text). Names compare case-insensitively in ASCII,
// as DNS names do; other bytes compare exactly.
class DnsName {
public:
    static constexpr int kMaxLabelLength = 63;
    // On the wire: every label with its length byte, plus the root's zero byte.
    static constexpr int kMaxWireLength = 255;

    DnsName() = default;
    explicit DnsName(QList<QByteArray> labels) : m_labels(std::move(labels)) {}

    // Dotted text; "\." is a dot inside a label and "\\" a backslash. A final dot is optional.
    static DnsName fromText(const QString& text);
    // The name with `label` in front (an instance name before its service type).
    DnsName prepended(const QByteArray& label) const;

    const QList<QByteArray>& labels() const { return m_labels; }
    bool isRoot() const { return m_labels.isEmpty(); }
    // Dotted text with dots and backslashes inside labels escaped, no final dot.
    QString toText() const;
    int wireLength() const;
    // Whether the labels fit the wire limits (each label 1..63 bytes, the whole ≤ 255).
    bool isValid() const;

    bool endsWith(const DnsName& suffix) const;
    bool operator==(const DnsName& other) const;

    // The ASCII-lower-cased key of labels [from, end), for lookups that ignore case.
    QByteArray foldedSuffixKey(qsizetype from) const;

    static bool labelsEqual(const QByteArray& a, const QByteArray& b);

private:
    QList<QByteArray> m_labels;
};

} // namespace tovrin
