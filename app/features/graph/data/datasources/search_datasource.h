#pragma once

#include "features/graph/data/models/raw_search_result.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tovrin {

// Synchronous access to what the project search reads; errors are thrown.
class SearchDatasource {
public:
    virtual ~SearchDatasource() = default;

    virtual QList<RawSearchResult> searchRaw(const QString& projectId, const QString& query) = 0;
    virtual std::optional<db::Node> getNode(const QString& nodeId) = 0;
    virtual std::optional<QString> getParentId(const QString& nodeId) = 0;
    // One level of ancestors at a time for many hits at once.
    virtual QList<db::Node> getNodesByIds(const QSet<QString>& ids) = 0;
    virtual QHash<QString, QString> getParentIdsByChildIds(const QSet<QString>& ids) = 0;
};

} // namespace tovrin
