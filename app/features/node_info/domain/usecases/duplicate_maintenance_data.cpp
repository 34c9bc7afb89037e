/*
 * Copies a maintenance entry to a node: the id, node and both times are overridden, the rest comes
 * from the entity handed in, and the result is stored through the repository's ordinary create.
 */
#include "features/node_info/domain/usecases/duplicate_maintenance_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DuplicateMaintenanceData::DuplicateMaintenanceData(std::shared_ptr<MaintenanceDataRepository> repository,
                                                   std::shared_ptr<IdGenerator> idGenerator,
                                                   std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("DuplicateMaintenanceData"))) {}

QCoro::Task<FailureOr<MaintenanceData>> DuplicateMaintenanceData::call(DuplicateMaintenanceDataParams params) {
    m_log->d(QStringLiteral("call: sourceId=") + params.source.id() + QStringLiteral(", toNodeId=") + params.toNodeId);
    // One reading serves both times, so the copy starts with equal created and updated times
    // whatever the source's were.
    const DateTime now = m_clock->now();
    MaintenanceData::Changes changes;
    changes.id = m_idGenerator->generate();
    changes.nodeId = params.toNodeId;
    changes.createdAt = now;
    changes.updatedAt = now;
    // A field later added to the entity is carried over by copyWith unless it is overridden above.
    const MaintenanceData copy = params.source.copyWith(changes);
    auto task = m_repository->createMaintenanceData(copy);
    const FailureOr<qint64> created = co_await std::move(task);
    // Answers the copy itself, whose new id the caller could not know beforehand.
    co_return created.map([&copy](qint64) { return copy; });
}

} // namespace tovrin
