/*
 * Compares a 64-bit random engine with 128-bit state against numpy's PCG64, run in a Python
 * process fed through standard input. Further tests check that saving, restoring and reseeding
 * reproduce a sequence, and that threads sharing the global generator each take whole steps of it.
 * Passing an engine by value or through std::ref decides whether the caller's engine advances, and
 * several checks depend on that.
 */
#include "sdk/core/Random.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using namespace Ombrelix;
using Random::Pcg64Engine;
using Random::UInt128;

namespace {

constexpr int drawCount = 1000;

// The low word is padded to 16 digits so that it keeps its place: high 1 and low 2 give
// 0x10000000000000002, where unpadded output would read 0x12.
std::string hex(UInt128 value)
{
    std::ostringstream text;
    text << std::hex << "0x" << value.high << std::setfill('0') << std::setw(16) << value.low;
    return text.str();
}

/// Each input line "raw STATE INC" or "seed N" gives one output line of numpy's first draws.
std::string const numpyDraws = R"(
import sys
import numpy as np
for line in sys.stdin:
    kind, *values = line.split()
    if kind == 'raw':
        generator = np.random.PCG64()
        generator.state = {'bit_generator': 'PCG64', 'state': {'state': int(values[0], 16), 'inc': int(values[1], 16)},
                           'has_uint32': 0, 'uinteger': 0}
    else:
        generator = np.random.PCG64(int(values[0]))
    print(' '.join(str(v) for v in generator.random_raw(int(sys.argv[1]))))
)";

// Takes the engine by value, so the caller's engine stays where it was.
std::vector<std::uint64_t> ourDraws(Pcg64Engine engine)
{
    std::vector<std::uint64_t> draws(drawCount);
    std::generate(draws.begin(), draws.end(), engine);
    return draws;
}

}    // namespace

static_assert(std::is_same_v<Pcg64Engine::result_type, std::uint64_t>);

TEST(Pcg64Engine, DrawsWhatNumpyDrawsFromTheSameStateOrSeed)
{
    // The last state has an even increment, which seeding would not produce. An engine that forced
    // it odd would draw other values than numpy.
    std::vector<Pcg64Engine::State> const states{
        {{0x0123456789abcdefULL, 0x0fedcba987654321ULL}, {0x5851f42d4c957f2dULL, 0x14057b7ef767814fULL}},
        {{0, 0}, {0, 1}},
        {{0xffffffffffffffffULL, 0xffffffffffffffffULL}, {0xda3e39cb94b95bdbULL, 0x0000000000000001ULL}},
        {{0x8000000000000000ULL, 42}, {0, 0}},
    };
    // 0x100000005 needs more than 32 bits; a seed cut to its low word would behave like 5.
    std::vector<std::uint64_t> const seeds{0, 1, 42, 0x100000005ULL, 0xffffffffffffffffULL};

    std::string input;
    std::vector<std::vector<std::uint64_t>> expected;
    for (Pcg64Engine::State const& state : states)
    {
        // Input lines and expected draws are added in the same order, so output line i belongs to
        // expected[i].
        input += "raw " + hex(state.state) + " " + hex(state.increment) + "\n";
        expected.push_back(ourDraws(Pcg64Engine(state)));
    }
    for (std::uint64_t seed : seeds)
    {
        input += "seed " + std::to_string(seed) + "\n";
        expected.push_back(ourDraws(Pcg64Engine(seed)));
    }

    TestSupport::ProcessResult const result = TestSupport::runPython(numpyDraws, {QString::number(drawCount)}, QByteArray::fromStdString(input));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "case " << i << ": " << result.output;
        std::istringstream numbers(line);
        std::vector<std::uint64_t> numpy(drawCount);
        for (std::uint64_t& value : numpy)
            numbers >> value;
        // A missing or malformed number sets the fail bit, which stays set, so one check after the
        // loop covers all the reads.
        ASSERT_FALSE(numbers.fail()) << "case " << i;
        EXPECT_EQ(expected[i], numpy) << "case " << i;
    }
}

TEST(Pcg64Engine, StateCanBeSavedRestoredAndReseeded)
{
    Pcg64Engine engine(7);
    // One draw moves the engine off its seeded state, so the saved state lies inside the sequence.
    engine();
    Pcg64Engine::State const saved = engine.state();
    std::vector<std::uint64_t> first(drawCount);
    // std::ref makes the algorithm advance this engine; passed by value, only a copy would move
    // and the state would still equal the saved one.
    std::generate(first.begin(), first.end(), std::ref(engine));
    EXPECT_NE(engine.state(), saved);
    engine.setState(saved);
    EXPECT_EQ(ourDraws(engine), first);

    engine.seed(7);
    Pcg64Engine fresh(7);
    EXPECT_EQ(engine.state(), fresh.state());
    EXPECT_NE(Pcg64Engine(8).state(), fresh.state());

    // Works with the standard distributions and algorithms.
    std::uniform_int_distribution<int> die(1, 6);
    for (int i = 0; i < 100; ++i)
    {
        int const roll = die(engine);
        EXPECT_TRUE(roll >= 1 && roll <= 6);
    }
    std::vector<int> order{1, 2, 3, 4, 5};
    std::shuffle(order.begin(), order.end(), engine);
    // Sorting undoes the shuffle and shows that no element was lost or repeated.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(GlobalGenerator, EveryConcurrentDrawIsOneStepOfTheSequence)
{
    constexpr int threadCount = 8;
    constexpr int drawsPerThread = 20000;
    Random::LockedPcg64Engine& global = Random::globalGenerator();
    EXPECT_EQ(&global, &Random::globalGenerator());
    int const roll = std::uniform_int_distribution<int>(1, 6)(global);
    EXPECT_TRUE(roll >= 1 && roll <= 6);
    // Seeding comes after the roll, which uses up draws, and before the threads start, so the
    // threads begin at the first step of the sequence.
    global.seed(12345);

    // All buffers get their full size before any thread starts, so the captured references stay
    // valid and each thread writes only to its own.
    std::vector<std::vector<std::uint64_t>> perThread(threadCount, std::vector<std::uint64_t>(drawsPerThread));
    std::vector<std::thread> threads;
    for (auto& draws : perThread)
        threads.emplace_back([&draws] {
            for (std::uint64_t& value : draws)
                value = Random::globalGenerator()();
        });
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::uint64_t> drawn;
    for (auto const& draws : perThread)
        drawn.insert(drawn.end(), draws.begin(), draws.end());
    Pcg64Engine reference(12345);
    std::vector<std::uint64_t> sequence(drawn.size());
    std::generate(sequence.begin(), sequence.end(), std::ref(reference));
    // Which thread gets which step varies between runs, so both sides are sorted and compared as
    // 160000 values regardless of order.
    std::sort(drawn.begin(), drawn.end());
    std::sort(sequence.begin(), sequence.end());
    EXPECT_EQ(drawn, sequence) << "a lost or repeated step means two threads raced on the state";
}
