// std::visit over a set of lambdas.
#pragma once

namespace ovrane::detail {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14).
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace ovrane::detail
