#pragma once

#include "core/shared/changelog_replay/handlers/table_handler_registry.h"

#include <memory>

namespace tovrin {

// Builds the handler registry, so that replay can be given another one in tests.
class TableHandlerRegistryFactoryInterface {
public:
    virtual ~TableHandlerRegistryFactoryInterface() = default;

    virtual std::unique_ptr<TableHandlerRegistry> create() const = 0;
};

} // namespace tovrin
