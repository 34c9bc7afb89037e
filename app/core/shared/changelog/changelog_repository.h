#pragma once

#include "core/shared/changelog/changelog_context.h"
#include "core/shared/changelog/field_value.h"

namespace tovrin {

// Writes the change records of one local operation: one per changed field. Calls are synchronous and
// belong inside the transaction that changes the row, so row and records commit or roll back together.
class ChangelogRepository {
public:
    virtual ~ChangelogRepository() = default;
    virtual void recordInsert(const ChangelogContext& context, const QString& objectId, const QString& objectType,
                              const FieldMap& fields) = 0;
    virtual void recordUpdate(const FieldMap& newFields, const FieldMap& oldFields, const ChangelogContext& context,
                              const QString& objectId, const QString& objectType) = 0;
    virtual void recordDelete(const ChangelogContext& context, const QString& objectId, const QString& objectType,
                              const FieldMap& fields) = 0;
};

} // namespace tovrin
