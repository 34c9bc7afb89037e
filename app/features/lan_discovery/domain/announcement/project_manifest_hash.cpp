#include "features/lan_discovery/domain/announcement/project_manifest_hash.h"

#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>

namespace tovrin {

QString ProjectManifestHash::fromProjectIds(const QStringList& projectIds) {
    // Views of the ids: the sorted set is hashed piece by piece, never joined into one text.
    QVarLengthArray<QStringView, 32> ids;
    for (const QString& id : projectIds) {
        if (!id.isEmpty()) {
            ids.append(id);
        }
    }
    // Views compare by UTF-16 code units, which is the order peers agree on.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    quint32 hash = 0x811c9dc5u;
    const auto mix = [&hash](char16_t unit) {
        hash ^= unit;
        hash *= 16777619u;
    };
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            mix(u',');
        }
        for (const QChar unit : ids[i]) {
            mix(unit.unicode());
        }
    }
    static constexpr char16_t kHexDigits[] = u"0123456789abcdef";
    char16_t text[8];
    for (int i = 7; i >= 0; --i) {
        text[i] = kHexDigits[hash & 0xfu];
        hash >>= 4;
    }
    return QString(reinterpret_cast<const QChar*>(text), 8);
}

bool ProjectManifestHash::matchesProjectIds(const QString& hash, const QStringList& projectIds) {
    return fromProjectIds(projectIds) == hash.toLower();
}

} // namespace tovrin
