#pragma once

#include <QHash>
#include <QString>

namespace tovrin {

// How to find the project a stored row belongs to, by the object type its change records carry: each
// query takes the row id as its one parameter and yields one "project" column per owner, NULL where
// the chain of owners breaks. A detail row belongs to its node's project. An image has one owner per
// link: its query yields one row per link, with a "link" column that is NULL for an unlinked image.
// A type without a query has no project of its own.
const QHash<QString, QString>& rowProjectQueries();

} // namespace tovrin
