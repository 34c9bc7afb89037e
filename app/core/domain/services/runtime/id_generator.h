#pragma once

#include <QString>

namespace tovrin {

// Source of new row ids and other unique ids.
class IdGenerator {
public:
    virtual ~IdGenerator() = default;
    virtual QString generate() = 0;
};

} // namespace tovrin
