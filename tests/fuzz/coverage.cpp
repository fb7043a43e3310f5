// g++ instruments each edge with a call to __sanitizer_cov_trace_pc(); libFuzzer learns about coverage from
// counters it is given. Each call counts in the slot of its return address, so every instrumented edge has a
// counter (distinct edges rarely share one in a table this size). Nothing here may call instrumented code.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

constexpr std::size_t slots = std::size_t{1} << 18;
std::uint8_t counters[slots];

struct Registration {
    Registration() { __sanitizer_cov_8bit_counters_init(counters, counters + slots); }
} registration;

} // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 18)) & (slots - 1)];
}

// g++ also traces floating-point comparisons, which libFuzzer has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
