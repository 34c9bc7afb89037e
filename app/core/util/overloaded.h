#pragma once

namespace tovrin {

// One visitor from several lambdas, for std::visit over a variant.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace tovrin
