#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/general_data.h"

namespace tovrin {

// A nameplate parameter in its storage form, a row of `general_datas`.
class GeneralDataModel : public GeneralData {
public:
    using GeneralData::GeneralData;
    explicit GeneralDataModel(const GeneralData& entity) : GeneralData(entity) {}

    static GeneralDataModel fromEntity(const GeneralData& entity) { return GeneralDataModel(entity); }
    static GeneralDataModel fromRow(const db::GeneralData& row);
    GeneralData toEntity() const { return *this; }
    // Every column of the row, for an insert or for an update that rewrites the whole row.
    db::GeneralDatasCompanion toCompanion() const;

    bool operator==(const GeneralDataModel&) const = default;
};

} // namespace tovrin
