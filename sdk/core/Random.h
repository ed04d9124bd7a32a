#pragma once

#include <cstdint>
#include <limits>
#include <mutex>

namespace Ombrelix::Random {

/// An unsigned 128-bit number as two 64-bit halves.
struct UInt128
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    friend bool operator==(UInt128 a, UInt128 b) { return a.high == b.high && a.low == b.low; }
    friend bool operator!=(UInt128 a, UInt128 b) { return !(a == b); }
};

/// The PCG64 generator (XSL RR 128/64) with the same sequences as numpy's `PCG64`: from the same seed or
/// the same raw state both give the same draws. A UniformRandomBitGenerator of 64-bit words.
class Pcg64Engine
{
public:
    using result_type = std::uint64_t;

    /// The raw generator state as numpy shows it: the 128-bit LCG state and its increment.
    struct State
    {
        UInt128 state;
        UInt128 increment;

        friend bool operator==(State const& a, State const& b) { return a.state == b.state && a.increment == b.increment; }
        friend bool operator!=(State const& a, State const& b) { return !(a == b); }
    };

    /// Seeded like numpy's `PCG64(seed)` (through its SeedSequence).
    explicit Pcg64Engine(std::uint64_t seed = 0);
    /// Takes a raw state as it stands (no odd-increment fix-up, as in numpy).
    explicit Pcg64Engine(State const& state);

    void seed(std::uint64_t seed);
    State state() const { return m_state; }
    void setState(State const& state) { m_state = state; }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    /// Advances the state, then derives the draw from the new state.
    result_type operator()();

private:
    State m_state;
};

/// A Pcg64Engine behind a mutex: each draw and each reseed is one locked step, so any number of threads
/// may use one instance at once. The draws of concurrent users interleave in an unspecified order.
class LockedPcg64Engine
{
public:
    using result_type = Pcg64Engine::result_type;

    explicit LockedPcg64Engine(std::uint64_t seed);

    void seed(std::uint64_t seed);
    static constexpr result_type min() { return Pcg64Engine::min(); }
    static constexpr result_type max() { return Pcg64Engine::max(); }
    result_type operator()();

private:
    std::mutex m_mutex;
    Pcg64Engine m_engine;
};

/// The process-wide generator, seeded from std::random_device on first use. Safe to use from any thread.
LockedPcg64Engine& globalGenerator();

}    // namespace Ombrelix::Random
