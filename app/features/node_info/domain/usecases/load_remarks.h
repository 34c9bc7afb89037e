/*
 * Declares the read of a node's remarks as one request and one use case.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/remark.h"
#include "features/node_info/domain/repositories/remark_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadRemarksParams {
    QString nodeId;
};

// A node's remarks, in the database's own order.
class LoadRemarks final : public Usecase<QList<Remark>, LoadRemarksParams> {
public:
    explicit LoadRemarks(std::shared_ptr<RemarkRepository> repository);

    QCoro::Task<FailureOr<QList<Remark>>> call(LoadRemarksParams params) override;

private:
    // NodeInfoDI fills this with the same object that the maintenance, photo and nameplate use
    // cases receive under other interfaces.
    std::shared_ptr<RemarkRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
