/*
 * Copies a parameter to a node by overriding some fields of the entity handed in, then stores the
 * copy as a new row; the source is not read again from the repository.
 */
#include "features/node_info/domain/usecases/duplicate_general_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DuplicateGeneralData::DuplicateGeneralData(std::shared_ptr<GeneralDataRepository> repository,
                                           std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("DuplicateGeneralData"))) {}

QCoro::Task<FailureOr<GeneralData>> DuplicateGeneralData::call(DuplicateGeneralDataParams params) {
    m_log->d(QStringLiteral("call: sourceId=") + params.source.id() + QStringLiteral(", toNodeId=") + params.toNodeId);
    const DateTime now = m_clock->now();
    GeneralData::Changes changes;
    // The new id keeps the copy apart from its source, even when toNodeId is the source's own
    // node, which is not ruled out here.
    changes.id = m_idGenerator->generate();
    changes.nodeId = params.toNodeId;
    changes.createdAt = now;
    changes.updatedAt = now;
    // Fields left unset in changes keep the source's values.
    const GeneralData copy = params.source.copyWith(changes);
    auto task = m_repository->createGeneralData(copy);
    const FailureOr<qint64> created = co_await std::move(task);
    co_return created.map([&copy](qint64) { return copy; });
}

} // namespace tovrin
