#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/remark.h"

namespace tovrin {

// A remark in its storage form, a row of `remarks`.
class RemarkModel : public Remark {
public:
    using Remark::Remark;
    explicit RemarkModel(const Remark& entity) : Remark(entity) {}

    static RemarkModel fromEntity(const Remark& entity) { return RemarkModel(entity); }
    static RemarkModel fromRow(const db::Remark& row);
    Remark toEntity() const { return *this; }
    // Every column of the row, for an insert or for an update that rewrites the whole row.
    db::RemarksCompanion toCompanion() const;

    bool operator==(const RemarkModel&) const = default;
};

} // namespace tovrin
