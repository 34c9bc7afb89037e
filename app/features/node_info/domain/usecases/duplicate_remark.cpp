/*
 * Builds a remark for another node from an existing one, stores it and hands back the same version
 * that was stored.
 */
#include "features/node_info/domain/usecases/duplicate_remark.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DuplicateRemark::DuplicateRemark(std::shared_ptr<RemarkRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                                 std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("DuplicateRemark"))) {}

QCoro::Task<FailureOr<Remark>> DuplicateRemark::call(DuplicateRemarkParams params) {
    m_log->d(QStringLiteral("call: sourceId=") + params.source.id() + QStringLiteral(", toNodeId=") + params.toNodeId);
    Remark::Changes changes;
    changes.id = m_idGenerator->generate();
    changes.nodeId = params.toNodeId;
    // The copy gets a new creation time; no update time is set here.
    changes.createdAt = m_clock->now();
    const Remark copy = params.source.copyWith(changes);
    auto task = m_repository->createRemark(copy);
    const FailureOr<qint64> created = co_await std::move(task);
    // The repository's number is discarded. On failure there is no copy to answer, and the failure
    // goes back.
    co_return created.map([&copy](qint64) { return copy; });
}

} // namespace tovrin
