#pragma once

#include "core/error/handling/failures.h"
#include "features/graph/domain/entities/search_item.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// The project search as the use case sees it: a failure or the hits; never throws.
class SearchRepository {
public:
    virtual ~SearchRepository() = default;

    // At most 50 hits, each with the path of node names that leads to it.
    virtual QCoro::Task<FailureOr<QList<SearchItem>>> search(QString projectId, QString query) = 0;
};

} // namespace tovrin
