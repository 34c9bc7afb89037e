#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/graph/data/models/raw_search_result.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovrin {

// Reads what the project search needs. Matching happens on the rows in memory: lower-case substring
// tests of the trimmed, lower-case query. The rows of the project are tested in order, only their searched
// columns, until a kind has the most hits the results can take; when the full-text index names few rows of
// a kind for the query, only those are read. The rows of the hits that are kept are then read whole, one
// statement per kind. Synchronous; database errors are thrown.
class SearchQueryOperations {
public:
    static constexpr int kResultLimit = 50;
    // Above this many rows named by the index, a kind's rows are walked in search order instead: a word
    // that many rows hold gives its first hits after a short walk, while reading and sorting each named row
    // costs several times what testing a row of the walk costs.
    static constexpr int kMostIndexCandidates = 500;

    // Whether the search reads the full-text index when the query lets it narrow the rows; the scan of
    // every row is what the index must agree with.
    enum class IndexUse { whenItNarrows, never };

    explicit SearchQueryOperations(std::shared_ptr<db::Database> database, IndexUse indexUse = IndexUse::whenItNarrows);

    // At most kResultLimit matches in the project: node names, then the seven detail kinds, interleaved.
    // A blank query reads nothing and finds nothing.
    QList<RawSearchResult> searchRaw(const QString& projectId, const QString& query);
    std::optional<db::Node> getNode(const QString& nodeId);
    // The parent through the relation that leads to the node. Relations come from peers, so a node may
    // have several: the last in creation order is taken, as getParentIdsByChildIds takes it.
    std::optional<QString> getParentId(const QString& nodeId);
    // The node rows of those ids that exist, read in chunks of db::kMaxBoundIds ids; no query for an empty
    // set.
    QList<db::Node> getNodesByIds(const QSet<QString>& ids);
    // Child id → parent id over the relations leading to the ids; of several relations of one child the
    // last in creation order wins. No query for an empty set.
    QHash<QString, QString> getParentIdsByChildIds(const QSet<QString>& ids);

    // Event tags as stored: a JSON list gives its entries as texts, other JSON gives none, anything else
    // is split at "," with each piece trimmed (empty pieces stay). Empty text: no tags.
    static QStringList decodeTags(const QString& text);
    // The first result of each list in list order, then the second of each, and so on, skipping lists
    // that have run out, up to `limit` results.
    static QList<RawSearchResult> interleave(const QList<QList<RawSearchResult>>& lists, int limit = kResultLimit);

private:
    std::shared_ptr<db::Database> m_database;
    IndexUse m_indexUse;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
