#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// This device's owner user once loaded; change records take their user from here.
class LoadedUserIdSource {
public:
    virtual ~LoadedUserIdSource() = default;

    // None until the owner is loaded (or when loading failed).
    virtual std::optional<QString> loadedUserId() const = 0;
};

} // namespace tovrin
