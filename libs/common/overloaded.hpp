#pragma once
// One visitor of a variant made of a lambda for each of its alternatives.

namespace varnel {

template <typename... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };

} // namespace varnel
