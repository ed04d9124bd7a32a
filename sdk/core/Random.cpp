/*
 * Turns a 64-bit seed into a repeatable stream of 64-bit draws and provides one generator shared
 * by the process. Seeding hashes the seed into four words, which become a 128-bit start state and
 * an odd increment. A draw advances the state by one multiply-and-add, then scrambles it down to
 * 64 bits. The state is stored as two 64-bit halves and widened for the arithmetic; the locked
 * variant runs the same engine under a mutex.
 */
#include "sdk/core/Random.h"

#include <array>
#include <chrono>
#include <exception>
#include <random>

namespace Ombrelix::Random {

namespace {

__extension__ using Wide = unsigned __int128;

Wide toWide(UInt128 value)
{
    // The cast must come before the shift: shifting a 64-bit value by 64 is undefined.
    return (static_cast<Wide>(value.high) << 64) | value.low;
}

UInt128 fromWide(Wide value)
{
    return {static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value)};
}

constexpr Wide multiplier = (static_cast<Wide>(0x2360ED051FC65DA4ULL) << 64) | 0x4385DF649FCCF645ULL;

Wide step(Wide state, Wide increment)
{
    // Unsigned overflow wraps modulo 2^128, which is the modulus the generator needs.
    return state * multiplier + increment;
}

/// numpy's SeedSequence reduced to what PCG64(seed) uses: one integer of entropy, a pool of four words,
/// four 64-bit words of output.
std::array<std::uint64_t, 4> seedSequenceWords(std::uint64_t seed)
{
    constexpr std::uint32_t initA = 0x43b0d7e5, multA = 0x931e8875, initB = 0x8b51f9dd, multB = 0x58f38ded;
    constexpr std::uint32_t mixMultL = 0xca01f9dd, mixMultR = 0x4973f715;
    constexpr int poolSize = 4;

    // The integer in little-endian 32-bit words, as few as hold it (zero is one word).
    std::array<std::uint32_t, 2> entropy{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    int const entropySize = (seed >> 32) != 0 ? 2 : 1;

    std::uint32_t hashConstant = initA;
    // The constant is captured by reference and changes with each call, so the order of calls is
    // part of the result.
    auto hashMix = [&hashConstant](std::uint32_t value) {
        value ^= hashConstant;
        hashConstant *= multA;
        value *= hashConstant;
        return value ^ (value >> 16);
    };
    auto mix = [](std::uint32_t x, std::uint32_t y) {
        std::uint32_t const result = mixMultL * x - mixMultR * y;
        return result ^ (result >> 16);
    };

    std::array<std::uint32_t, poolSize> pool{};
    for (int i = 0; i < poolSize; ++i)
        pool[i] = hashMix(i < entropySize ? entropy[i] : 0);
    // Works in place: later sources already carry the earlier ones, so reordering these loops
    // changes every seeded sequence.
    for (int source = 0; source < poolSize; ++source)
        for (int target = 0; target < poolSize; ++target)
            if (source != target)
                pool[target] = mix(pool[target], hashMix(pool[source]));

    std::uint32_t outputConstant = initB;
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        std::uint32_t value = pool[i % poolSize] ^ outputConstant;
        outputConstant *= multB;
        value *= outputConstant;
        words[i] = value ^ (value >> 16);
    }
    std::array<std::uint64_t, 4> result{};
    // Pairs are joined low word first: words[0] is the low half of result[0], words[1] the high
    // half.
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = words[2 * i] | (static_cast<std::uint64_t>(words[2 * i + 1]) << 32);
    return result;
}

std::uint64_t seedFromDevice()
{
    try
    {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    catch (std::exception const&)
    {
        // No entropy source: the clock still gives each process its own sequence.
        return static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    }
}

}    // namespace

Pcg64Engine::Pcg64Engine(std::uint64_t seed)
{
    this->seed(seed);
}

Pcg64Engine::Pcg64Engine(State const& state) : m_state(state) {}

void Pcg64Engine::seed(std::uint64_t seed)
{
    std::array<std::uint64_t, 4> const words = seedSequenceWords(seed);
    Wide const initialState = (static_cast<Wide>(words[0]) << 64) | words[1];
    Wide const sequence = (static_cast<Wide>(words[2]) << 64) | words[3];
    // The shift drops the top bit and the 1 makes the increment odd, which the full period of
    // 2^128 requires.
    Wide const increment = (sequence << 1) | 1;
    Wide state = step(0, increment);
    state = step(state + initialState, increment);
    m_state = {fromWide(state), fromWide(increment)};
}

Pcg64Engine::result_type Pcg64Engine::operator()()
{
    Wide const state = step(toWide(m_state.state), toWide(m_state.increment));
    m_state.state = fromWide(state);
    std::uint64_t const folded = static_cast<std::uint64_t>(state >> 64) ^ static_cast<std::uint64_t>(state);
    // The top six bits give a rotation from 0 to 63.
    unsigned const rotation = static_cast<unsigned>(state >> 122);
    // Rotates right. The mask covers rotation 0, where 64 - 0 would be an undefined shift: it
    // becomes 0 and the word stays unchanged.
    return (folded >> rotation) | (folded << ((64 - rotation) & 63));
}

LockedPcg64Engine::LockedPcg64Engine(std::uint64_t seed) : m_engine(seed) {}

void LockedPcg64Engine::seed(std::uint64_t seed)
{
    std::lock_guard lock(m_mutex);
    m_engine.seed(seed);
}

LockedPcg64Engine::result_type LockedPcg64Engine::operator()()
{
    std::lock_guard lock(m_mutex);
    return m_engine();
}

LockedPcg64Engine& globalGenerator()
{
    // Initialised once even when several threads arrive together; later calls skip the seeding.
    static LockedPcg64Engine generator(seedFromDevice());
    return generator;
}

}    // namespace Ombrelix::Random
