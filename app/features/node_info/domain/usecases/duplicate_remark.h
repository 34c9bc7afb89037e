#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/remark.h"
#include "features/node_info/domain/repositories/remark_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DuplicateRemarkParams {
    Remark source;
    QString toNodeId;
};

// A copy of a remark on another node, with a new id and creation time; the creator and the text stay
// the source's. Stored as a new row. Answers the copy.
class DuplicateRemark final : public Usecase<Remark, DuplicateRemarkParams> {
public:
    DuplicateRemark(std::shared_ptr<RemarkRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                    std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<Remark>> call(DuplicateRemarkParams params) override;

private:
    std::shared_ptr<RemarkRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
