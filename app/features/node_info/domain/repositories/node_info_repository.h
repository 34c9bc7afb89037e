#pragma once

#include "features/node_info/domain/repositories/general_data_repository.h"
#include "features/node_info/domain/repositories/maintenance_data_repository.h"
#include "features/node_info/domain/repositories/media_data_repository.h"
#include "features/node_info/domain/repositories/remark_repository.h"

namespace tovrin {

// Everything of a node's details that lives behind the one node-details data source.
class NodeInfoRepository : public GeneralDataRepository,
                           public RemarkRepository,
                           public MaintenanceDataRepository,
                           public MediaDataRepository {
public:
    ~NodeInfoRepository() override = default;
};

} // namespace tovrin
