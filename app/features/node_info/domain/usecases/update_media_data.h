#pragma once

#include "core/domain/services/runtime/clock.h"
#include "features/node_info/domain/repositories/media_data_repository.h"

#include <memory>

namespace tovrin {

// Edits a photo group. Registered for the node-details state holders, which look it up, but nothing calls it
// yet: it holds its collaborators and has no action of its own.
class UpdateMediaData final {
public:
    UpdateMediaData(std::shared_ptr<MediaDataRepository> repository, std::shared_ptr<Clock> clock)
        : m_repository(std::move(repository)), m_clock(std::move(clock)) {}

private:
    std::shared_ptr<MediaDataRepository> m_repository;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
