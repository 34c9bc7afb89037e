#pragma once

#include "features/node_info/domain/repositories/remark_repository.h"

#include <memory>

namespace tovrin {

// Edits a remark. Registered for the node-details state holders, which look it up, but nothing calls it
// yet: it holds its collaborators and has no action of its own.
class UpdateRemark final {
public:
    explicit UpdateRemark(std::shared_ptr<RemarkRepository> repository) : m_repository(std::move(repository)) {}

private:
    std::shared_ptr<RemarkRepository> m_repository;
};

} // namespace tovrin
