/*
 * Checks that saved database filter settings turn back into a working dataset filter. The fixture
 * fills an in-memory project with three datasets that differ in labels, comments and tag value.
 * The settings helper builds a complete set of saved choices, filterFunctionFromProperties makes a
 * filter from it, and passing lists the names the filter lets through. Settings that are
 * incomplete or do not fit the project's tags must give an empty filter instead.
 */
#include "widgets/DatabaseFilterSettings.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Properties.h"
#include "tests/model/ProjectFixtures.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// An in-memory project with a bool tag and three datasets: "Annotated" (label data, a comment, tagged true),
/// "Plain" and "Blank comment" (a comment of one blank).
class DatabaseFilterSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The layer and the tag are set up before the datasets, because the lines below address
        // them by index 0.
        m_project.pixelwiseLayers = organAndVesselLayers();
        m_project.setActivePixelwise(0);
        ASSERT_TRUE(m_project.tagSystem().appendNewBoolTag("Reviewed", Qt::green));
        DataDescriptor& annotated = addDescriptor(m_project, "Annotated", imageMetadata(1, 1));
        annotated.pixelwise(0)->setHasData(true);
        annotated.comments = "check";
        annotated.tagValues.setBool(0, true);
        addDescriptor(m_project, "Plain", imageMetadata(1, 1));
        addDescriptor(m_project, "Blank comment", imageMetadata(1, 1)).comments = " ";
    }

    /// Saved settings with every key; `tagFilter` is the one filter string of the tag.
    static Properties settings(std::string const& text, int annotationFilter, int commentFilter, std::string const& tagFilter = "")
    {
        Properties settings("database");
        settings.setParam("textFilter", text);
        settings.setParam("annotationFilter", annotationFilter);
        settings.setParam("commentFilter", commentFilter);
        Properties* tags = settings.addSubProperties("tagFilter");
        // The key is the index of the tag and the value names the accepted choices. As the cases
        // below show, "0" stands for true, "1" for false, and an empty text leaves the tag
        // unrestricted.
        tags->setParam("0", tagFilter);
        tags->setParam("mustMatchAll", true);
        tags->setParam("invert", false);
        return settings;
    }

    // Applies the filter to each dataset and keeps the project's order, so the expected lists must
    // name datasets in the order SetUp adds them.
    QStringList passing(DatasetFilterFunction const& filter) const
    {
        QStringList names;
        for (auto const& descriptor : m_project.descriptors)
            if (filter(descriptor.get()))
                names << descriptor->name;
        return names;
    }

    Project m_project{false, Project::InMemory, nullptr};
};

}    // namespace

TEST_F(DatabaseFilterSettingsTest, RebuildsTheScreensChoices)
{
    struct Case
    {
        char const* what;
        Properties settings;
        QStringList passing;
    };
    Properties withLicence = settings("", 0, 0);
    withLicence.addSubProperties("licenseFilter")->setParam("0", std::string("CC-BY"));
    // For annotations, 0 and 3 both let everything through, 1 asks for label data and 2 for its
    // absence. The comment choice follows the same pattern for 0 to 2 and tests for a non-empty
    // text, so the single blank counts as a comment. "Plain" and "Blank comment" never get a tag
    // value, yet they pass as false.
    std::vector<Case> const cases = {
        {"everything", settings("", 0, 0), {"Annotated", "Plain", "Blank comment"}},
        {"with annotations", settings("", 1, 0), {"Annotated"}},
        {"without annotations", settings("", 2, 0), {"Plain", "Blank comment"}},
        {"all annotations", settings("", 3, 0), {"Annotated", "Plain", "Blank comment"}},
        {"with comments, a blank counts", settings("", 0, 1), {"Annotated", "Blank comment"}},
        {"without comments", settings("", 0, 2), {"Plain"}},
        {"text ignores case", settings("PLAIN", 0, 0), {"Plain"}},
        {"tag must be true", settings("", 0, 0, "0"), {"Annotated"}},
        {"tag must be false", settings("", 0, 0, "1"), {"Plain", "Blank comment"}},
        {"the saved licence choice is not applied", withLicence, {"Annotated", "Plain", "Blank comment"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        DatasetFilterFunction const filter = filterFunctionFromProperties(m_project, &c.settings);
        // An empty filter means the settings were refused, and it must not be called, so this
        // stops the test before passing uses it.
        ASSERT_TRUE(filter);
        EXPECT_EQ(passing(filter), c.passing);
    }
}

TEST_F(DatabaseFilterSettingsTest, IncompleteSettingsGiveNoFilter)
{
    EXPECT_FALSE(filterFunctionFromProperties(m_project, nullptr));
    // Each round removes one key from an otherwise complete set, so a failure points at that key
    // alone.
    for (char const* key : {"textFilter", "annotationFilter", "commentFilter"})
    {
        Properties incomplete = settings("", 0, 0);
        incomplete.removeParam(key);
        EXPECT_FALSE(filterFunctionFromProperties(m_project, &incomplete)) << key;
    }
    Properties notANumber = settings("", 0, 0);
    // The key is present but holds text where a number is expected, which is treated like a
    // missing key.
    notANumber.setParam("annotationFilter", std::string("all"));
    EXPECT_FALSE(filterFunctionFromProperties(m_project, &notANumber));

    // A tag filter must fit the project's tags: one string per tag, choices that exist.
    Properties withoutTagFilter = withoutGroup(settings("", 0, 0), "tagFilter");
    EXPECT_FALSE(filterFunctionFromProperties(m_project, &withoutTagFilter));
    // A bool tag has no choice 7, so the text is well formed but does not fit this project.
    Properties const unknownTagValue = settings("", 0, 0, "7");
    EXPECT_FALSE(filterFunctionFromProperties(m_project, &unknownTagValue));

    // The same settings without a tag group were refused above. They are accepted here because
    // this project has no tags for the group to match.
    Project untagged(false, Project::InMemory, nullptr);
    addDescriptor(untagged, "Only", imageMetadata(1, 1));
    DatasetFilterFunction const filter = filterFunctionFromProperties(untagged, &withoutTagFilter);
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter(untagged.descriptors.front().get()));
}
