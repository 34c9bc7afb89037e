/*
 * Declares the read of a node's photo groups, beside the duplicating and image-removing use cases
 * on the same repository type.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/media_data.h"
#include "features/node_info/domain/repositories/media_data_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadMediaDataParams {
    QString nodeId;
};

// A node's photo groups, each with its images.
class LoadMediaData final : public Usecase<QList<MediaData>, LoadMediaDataParams> {
public:
    explicit LoadMediaData(std::shared_ptr<MediaDataRepository> repository);

    // The images arrive inside each group, so no second call is needed for them.
    QCoro::Task<FailureOr<QList<MediaData>>> call(LoadMediaDataParams params) override;

private:
    std::shared_ptr<MediaDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
