#pragma once

#include "core/error/handling/failures.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// One action of the domain: given its parameters, a failure or a value.
template <typename Type, typename Params>
class Usecase {
public:
    virtual ~Usecase() = default;
    virtual QCoro::Task<FailureOr<Type>> call(Params params) = 0;
};

// The parameters of a use case that takes none.
struct NoParams {
    bool operator==(const NoParams&) const = default;
};

} // namespace tovrin
