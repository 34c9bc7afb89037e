#include "features/lan_discovery/domain/announcement/project_manifest_hash.h"

#include <algorithm>

namespace tovrin {

QString ProjectManifestHash::fromProjectIds(const QStringList& projectIds) {
    QStringList ids;
    for (const QString& id : projectIds) {
        if (!id.isEmpty() && !ids.contains(id)) {
            ids.append(id);
        }
    }
    // QString's operator< compares UTF-16 code units, which is the order peers agree on.
    std::sort(ids.begin(), ids.end());
    const QString joined = ids.join(QLatin1Char(','));
    quint32 hash = 0x811c9dc5u;
    for (const QChar unit : joined) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

bool ProjectManifestHash::matchesProjectIds(const QString& hash, const QStringList& projectIds) {
    return fromProjectIds(projectIds) == hash.toLower();
}

} // namespace tovrin
