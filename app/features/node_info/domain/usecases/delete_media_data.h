#pragma once

#include "features/node_info/domain/repositories/media_data_repository.h"

#include <memory>

namespace tovrin {

// Deletes a photo group. Registered for the node-details state holders, which look it up, but nothing calls it
// yet: it holds its collaborators and has no action of its own.
class DeleteMediaData final {
public:
    explicit DeleteMediaData(std::shared_ptr<MediaDataRepository> repository) : m_repository(std::move(repository)) {}

private:
    std::shared_ptr<MediaDataRepository> m_repository;
};

} // namespace tovrin
