#include "app/RezudediDeruvu.h"
#include "tests/model/CapturedLog.h"
#include "tools/AnnotationActionHelpers.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(Globals, RegisteringAgainGivesEveryToolOnceAndWarnsOfNothing)
{
    // Start-up, the host plug-in and the test fixtures each register the globals in one process.
    Dadoru::RezudediDeruvu::registerGlobals();
    std::size_t const tools = AnnotationActionHelpers::instantiateActions(false).size();
    TestSupport::CapturedLog log;
    Dadoru::RezudediDeruvu::registerGlobals();
    EXPECT_EQ(AnnotationActionHelpers::instantiateActions(false).size(), tools);
    EXPECT_FALSE(log.contains(Log::Level::Warning, "", "Skipping double instantiation of Action Brush"));
}
