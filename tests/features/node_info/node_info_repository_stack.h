#pragma once

#include "features/node_info/data/repositories/event_repository_impl.h"
#include "features/node_info/data/repositories/node_info_repository_impl.h"
#include "features/node_info/data/repositories/performance_data_repository_impl.h"
#include "features/node_info/node_info_test_stack.h"

#include <memory>
#include <optional>

namespace tovrin::test {

// The node-details repositories over the storage of NodeInfoStack, wired as the registry wires them.
struct NodeInfoRepositoryStack : NodeInfoStack {
    std::shared_ptr<NodeInfoRepository> nodeInfo = createNodeInfoRepository(datasource);
    std::shared_ptr<EventRepository> events =
        std::make_shared<EventRepositoryImpl>(parts.eventQueryOps, parts.eventWriteOps);
    std::shared_ptr<PerformanceDataRepository> performance =
        std::make_shared<PerformanceDataRepositoryImpl>(parts.perfQueryOps, parts.perfWriteOps);

    // Drops every table of a node's details, so that each storage call throws.
    void dropNodeDetailTables() {
        for (const char* table :
             {"media_data_images", "event_attachments", "performance_values", "images", "media_datas", "events",
              "performance_parameters", "general_datas", "maintenance_datas", "remarks"}) {
            database->customStatement(QStringLiteral("DROP TABLE ") + QString::fromLatin1(table));
        }
    }
};

// The failure of a result, or none for a success.
template <typename T>
std::optional<Failure> failureOf(const FailureOr<T>& result) {
    return result.isLeft() ? std::optional<Failure>(result.left()) : std::nullopt;
}

} // namespace tovrin::test
