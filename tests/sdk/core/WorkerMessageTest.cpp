#include "sdk/core/WorkerProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

using namespace Ombrelix;

// A worker's answer may come from a process that a file has taken over: a flag, an optional value's among them, is
// taken only as the byte 0 or 1; any other byte refuses the answer (copied into a bool, it would be undefined).
TEST(WorkerMessage, FlagsAndOptionalValuesAreTakenOnlyAsTrueOrFalse)
{
    std::string const bytes = WorkerMessage().put(true).put(std::optional<std::int32_t>()).put(std::optional<std::int32_t>(-7)).put(false).take();
    WorkerMessageReader reader(bytes);
    EXPECT_TRUE(reader.get<bool>());
    EXPECT_EQ(reader.get<std::optional<std::int32_t>>(), std::nullopt);
    EXPECT_EQ(reader.get<std::optional<std::int32_t>>(), -7);
    EXPECT_FALSE(reader.get<bool>());
    EXPECT_TRUE(reader.atEnd());

    struct Case
    {
        char const* name;
        std::string bytes;
        std::function<void(WorkerMessageReader&)> get;
        char const* reason;
    };
    Case const cases[] = {
        {"bool", std::string(1, '\x02'), [](WorkerMessageReader& message) { message.get<bool>(); }, "a flag of 2, which is neither true nor false"},
        {"optional", std::string(1, '\x14') + WorkerMessage().put<std::int32_t>(5123).take(),
         [](WorkerMessageReader& message) { message.get<std::optional<std::int32_t>>(); }, "a flag of 20, which is neither true nor false"},
        {"optional cut short", std::string(1, '\x01'), [](WorkerMessageReader& message) { message.get<std::optional<std::int32_t>>(); },
         "the worker's answer is cut short"},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        WorkerMessageReader message(entry.bytes);
        try
        {
            entry.get(message);
            ADD_FAILURE() << "taken";
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_NE(std::string(e.what()).find(entry.reason), std::string::npos) << e.what();
        }
    }
}
