#include "app/VersionGreeting.h"
#include "sdk/core/GlobalSettings.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;

TEST(VersionGreeting, ChangelogDecision)
{
    struct Case
    {
        std::optional<std::string> stored;
        bool greets;
        std::string storedAfter;
    };
    std::vector<Case> const cases = {
        {std::nullopt, true, "1.2.0"},    // first run
        {"1.1.9", true, "1.2.0"},
        {"1.2.0-rc1", true, "1.2.0"},
        {"not a version", true, "1.2.0"},
        {"1.2.0", false, "1.2.0"},
        {"1.3.0", false, "1.3.0"},    // a newer version that ran before is left alone
    };
    int row = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        std::string const application = "Greeting " + std::to_string(row++);
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTest", application));
        // A file left by an earlier run of this test in the same home would stand for a version that ran before.
        QFile::remove(QString::fromStdString(GlobalSettings::filePath()));
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTest", application));
        if (c.stored)
        {
            ASSERT_TRUE(GlobalSettings::storeValue<std::string>("lastInstalledVersion", *c.stored));
        }

        int shown = 0;
        EXPECT_EQ(greetNewVersion([&shown] { ++shown; }), c.greets);
        EXPECT_EQ(shown, c.greets ? 1 : 0);

        // Read back from the file, as the next start would.
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTest", application));
        EXPECT_EQ(GlobalSettings::loadValue<std::string>("lastInstalledVersion"), c.storedAfter);
        int shownAgain = 0;
        EXPECT_FALSE(greetNewVersion([&shownAgain] { ++shownAgain; }));
        EXPECT_EQ(shownAgain, 0);
    }
}
