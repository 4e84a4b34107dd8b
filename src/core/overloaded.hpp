// One callable of several lambdas, for std::visit over a variant: each
// alternative goes to the lambda that takes it, and an alternative that no
// lambda takes is a compile error.
#pragma once

namespace zelk {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zelk
