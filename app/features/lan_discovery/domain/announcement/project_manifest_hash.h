#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// A short fingerprint of the set of projects a device offers, so a peer can tell whether the list it
// received is whole: 32-bit FNV-1a over the sorted, de-duplicated ids, as 8 lower-case hex digits.
class ProjectManifestHash {
public:
    static constexpr const char* kEmptyHash = "811c9dc5";

    explicit ProjectManifestHash(QString value) : m_value(std::move(value)) {}
    const QString& value() const { return m_value; }

    static QString fromProjectIds(const QStringList& projectIds);
    // Compared with the hash lower-cased.
    static bool matchesProjectIds(const QString& hash, const QStringList& projectIds);

    bool operator==(const ProjectManifestHash&) const = default;

private:
    QString m_value;
};

} // namespace tovrin
