// Change requests of a dataset in local and in-memory projects: applied at once and announced.
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"

#include "ProjectFixtures.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

// The parameter is the project type, so each test of this fixture runs once per type. Its project
// has four tags, at index 0 to 3: bool, enum with two choices, float and a locked bool.
class DataDescriptorRequests : public ::testing::TestWithParam<Project::Type>
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>(false, GetParam(), nullptr);
        m_project->settings.path = "/projects/Lungs";
        ASSERT_TRUE(m_project->tagSystem().appendNewBoolTag("Reviewed", Qt::red));
        ASSERT_TRUE(m_project->tagSystem().appendNewEnumTag("Quality", Qt::green, {"good", "bad"}));
        ASSERT_TRUE(m_project->tagSystem().appendNewFloatTag("Score", Qt::blue));
        ASSERT_TRUE(m_project->tagSystem().appendNewBoolTag("Audited", Qt::gray));
        // The lock is set on a copy of the tag list and takes effect when the whole list is
        // defined again.
        std::vector<TagType> tags = m_project->tagSystem().tagTypes();
        tags[3].locked = true;
        ASSERT_TRUE(m_project->tagSystem().defineNewTags(tags));
        // Added after the tags are final, so the dataset's tag values are laid out for all four.
        m_descriptor = &addDescriptor(*m_project, "Chest", imageMetadata(1, 1));
        // Connected last, so that nothing done during set-up is counted. Announcements for other
        // datasets add 0.
        m_project->descriptorChanged.connect([this](DataDescriptor* changed) { m_changes += changed == m_descriptor; });
    }

    std::unique_ptr<Project> m_project;
    DataDescriptor* m_descriptor = nullptr;
    int m_changes = 0;
};

}    // namespace

// A request with a new value is applied and announced once; repeating it still returns true but
// announces nothing. The return value therefore says that the value is accepted, not that
// something changed.
TEST_P(DataDescriptorRequests, FieldRequestsApplyChangesAndAnnounceThemOnce)
{
    struct Case
    {
        char const* what;
        std::function<bool(DataDescriptor&)> request;
        std::function<bool(DataDescriptor const&)> applied;
    };
    std::vector<std::string> const grouping{"P1|||Ann", "S1|||Study"};
    Case const cases[] = {
        {"name", [](DataDescriptor& d) { return d.requestNameChange("Lung"); }, [](DataDescriptor const& d) { return d.name == "Lung"; }},
        {"comments", [](DataDescriptor& d) { return d.requestCommentsChange("check apex"); },
         [](DataDescriptor const& d) { return d.comments == "check apex"; }},
        {"grouping", [&](DataDescriptor& d) { return d.requestGroupingChange(grouping); },
         [&](DataDescriptor const& d) { return d.imageMetadata.grouping == grouping; }},
        {"read-only", [](DataDescriptor& d) { return d.requestReadOnlyChange(true); }, [](DataDescriptor const& d) { return d.readOnly; }},
    };
    for (Case const& c : cases)
    {
        m_changes = 0;
        EXPECT_TRUE(c.request(*m_descriptor)) << c.what;
        EXPECT_TRUE(c.applied(*m_descriptor)) << c.what;
        EXPECT_EQ(m_changes, 1) << c.what;
        EXPECT_TRUE(c.request(*m_descriptor)) << c.what << ": the same value again";
        EXPECT_EQ(m_changes, 1) << c.what << ": an unchanged value is not announced";
    }

    // A grouping of another length or other texts is a change.
    EXPECT_TRUE(m_descriptor->requestGroupingChange({"P1|||Ann"}));
    // The length stays at one entry here and the text alone differs, whereas the request before
    // shortened the list from two entries.
    EXPECT_TRUE(m_descriptor->requestGroupingChange({"P1|||Bob"}));
    EXPECT_EQ(m_descriptor->imageMetadata.grouping, std::vector<std::string>{"P1|||Bob"});
    // The count still holds 1 from the last case of the loop; the two grouping changes make it 3.
    EXPECT_EQ(m_changes, 3);
}

TEST_P(DataDescriptorRequests, EmptyNameIsRefusedEvenWhenTheNameIsEmpty)
{
    EXPECT_FALSE(m_descriptor->requestNameChange(""));
    EXPECT_EQ(m_descriptor->name, "Chest");
    m_descriptor->name.clear();
    // An unchanged name is normally accepted, so the refusal of an empty one has to be decided
    // before the comparison with the current name.
    EXPECT_FALSE(m_descriptor->requestNameChange(""));
    EXPECT_EQ(m_changes, 0);
}

// The cases build on each other: the repeated enum index needs the one before it. Unlike the field
// requests, an equal tag value is announced again.
TEST_P(DataDescriptorRequests, TagRequests)
{
    struct Case
    {
        char const* what;
        std::size_t tag;
        TagValue value;
        bool accepted;
    };
    Case const cases[] = {
        {"bool", 0, TagValue::fromBool(true), true},
        {"enum", 1, TagValue::fromEnum(1), true},
        {"the same enum index: stored and announced again", 1, TagValue::fromEnum(1), true},
        {"float", 2, TagValue::fromFloat(0.25f), true},
        {"enum index without a choice", 1, TagValue::fromEnum(2), false},
        {"locked tag", 3, TagValue::fromBool(true), false},
        {"index beyond the tags", 4, TagValue::fromBool(true), false},
    };
    for (Case const& c : cases)
    {
        m_changes = 0;
        EXPECT_EQ(m_descriptor->requestTagChange(c.tag, c.value), c.accepted) << c.what;
        EXPECT_EQ(m_changes, c.accepted ? 1 : 0) << c.what;
    }
    EXPECT_TRUE(m_descriptor->tagValues.getBool(0));
    // Still 1, so the refused request for index 2 left the earlier value in place; the locked tag
    // below keeps its default in the same way.
    EXPECT_EQ(m_descriptor->tagValues.getEnum(1), 1u);
    EXPECT_EQ(m_descriptor->tagValues.getFloat(2), 0.25f);
    EXPECT_FALSE(m_descriptor->tagValues.getBool(3));
    EXPECT_FALSE(m_descriptor->areTagValuesDefault());
}

// Remote projects are left out; the direct effect tested here is expected of these two types.
INSTANTIATE_TEST_SUITE_P(LocalAndInMemory, DataDescriptorRequests, ::testing::Values(Project::Local, Project::InMemory));

// The current dataset's image carries a name of its own, which has to follow a rename of its
// descriptor and ignore renames of other datasets.
TEST(DataDescriptorRequestsImage, RenameReachesOnlyTheImageOfTheSameDataset)
{
    auto project = std::make_unique<Project>(false, Project::InMemory, nullptr);
    DataDescriptor& loaded = addDescriptor(*project, "Loaded", imageMetadata(1, 1));
    DataDescriptor& other = addDescriptor(*project, "Other", imageMetadata(1, 1));
    auto image = std::make_unique<SharedImageSet>();
    image->add(std::make_unique<TypedImage<short>>(Eigen::Vector3i(4, 3, 1)));
    image->setName("Loaded");
    ASSERT_TRUE(project->setCurrentDataSet(DataSet::load(loaded, std::move(image), {}, true)));
    ASSERT_NE(project->currentDataSet, nullptr);

    // The other dataset is renamed first, while the image still has its starting name, so a wrong
    // update would show.
    EXPECT_TRUE(other.requestNameChange("Renamed other"));
    EXPECT_EQ(project->currentDataSet->image->name(), "Loaded");
    EXPECT_TRUE(loaded.requestNameChange("Renamed"));
    EXPECT_EQ(project->currentDataSet->image->name(), "Renamed");
}
