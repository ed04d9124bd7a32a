/*
 * Checks the functions that choose and order the datasets of a project list. The fixture owns a
 * project and its datasets; `passing` applies a filter from filterFunctionFromParameters and
 * `sorted` a comparator from sortFunction, and both return names, so expectations read as lists.
 * The filter tests cover text, identifier, annotation, comment, licence and tag choices. The sort
 * tests cover text, numbers and tags, how ties behave in reverse, and whether sorting by collation
 * keys agrees with the comparator.
 */
#include "model/DatasetSortFilter.h"

#include "ProjectFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// A project with one pixelwise layer, a bool, an enum and a float tag and one licence, and its datasets.
class DatasetSortFilterTest : public ::testing::Test
{
protected:
    // The tags are appended in a fixed order that the tests rely on: Reviewed has index 0, Quality
    // 1 and Score 2. The choices of Quality count from 0 for "bad" to 2 for "good".
    DatasetSortFilterTest() : m_project(std::make_unique<Project>(false, Project::Local, nullptr))
    {
        m_project->settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise};
        m_project->pixelwiseLayers = organAndVesselLayers();
        m_project->setActivePixelwise(0);
        m_project->tagSystem().appendNewBoolTag("Reviewed", Qt::red);
        m_project->tagSystem().appendNewEnumTag("Quality", Qt::green, {"bad", "fair", "good"});
        m_project->tagSystem().appendNewFloatTag("Score", Qt::blue);
        m_project->datasetLicenses.addNewLicense({});
    }

    // The returned reference stays valid when more datasets are added, since the vector moves the
    // owning pointers and not the descriptors. The identifier text uses the count before
    // insertion, so the first is "Dataset0".
    DataDescriptor& add(QString const& name)
    {
        m_datasets.push_back(std::make_unique<DataDescriptor>(*m_project, imageMetadata(1, 2), QString("Dataset%1").arg(m_datasets.size())));
        m_datasets.back()->name = name;
        return *m_datasets.back();
    }

    QString licenseId() const { return m_project->datasetLicenses.definedLicenses().front().id; }

    /// Names of the datasets that pass, in order.
    std::vector<QString> passing(DatasetFilterFunction const& filter) const
    {
        std::vector<QString> names;
        for (auto const& dataset : m_datasets)
            if (filter(dataset.get()))
                names.push_back(dataset->name);
        return names;
    }

    /// Names in the stable order of `sort`.
    std::vector<QString> sorted(DatasetSortFunction const& sort) const
    {
        std::vector<DataDescriptor const*> order;
        for (auto const& dataset : m_datasets)
            order.push_back(dataset.get());
        // The sort has to be stable, since several tests expect datasets with equal keys in the
        // order in which they were added. It works on a list of pointers and leaves m_datasets
        // alone.
        std::stable_sort(order.begin(), order.end(), sort);
        std::vector<QString> names;
        for (DataDescriptor const* dataset : order)
            names.push_back(dataset->name);
        return names;
    }

    // Declared before the datasets and so destroyed after them, because they are constructed with
    // a reference to it.
    std::unique_ptr<Project> m_project;
    std::vector<std::unique_ptr<DataDescriptor>> m_datasets;
};

// Switches on all annotation and comment choices and passes no tag condition and no licences, so
// the text alone decides.
DatasetFilterFunction textFilter(QString const& text)
{
    return filterFunctionFromParameters(true, true, true, true, text, {}, {});
}

using Names = std::vector<QString>;

}    // namespace

TEST_F(DatasetSortFilterTest, TextMatchesAnyOfFourFieldsIgnoringCase)
{
    add("IMG_01");
    add("other").comments = "see img here";
    add("third").originalDataPath = "/data/Alpha/scan.nii";
    add("fourth").imageMetadata.patientName = "Anna";
    add("alpha");
    add("beta");
    // The text is a regular expression searched for in the name, comments, original path and
    // patient name. "^a" finds "fourth" through its patient Anna, but not "third", whose path
    // starts with a slash.
    EXPECT_EQ(passing(textFilter("img")), (Names{"IMG_01", "other"}));
    EXPECT_EQ(passing(textFilter("^a")), (Names{"fourth", "alpha"}));
    EXPECT_EQ(passing(textFilter("alpha")), (Names{"third", "alpha"}));
    EXPECT_EQ(passing(textFilter("")).size(), 6u);
    // An expression that cannot be compiled lets nothing pass, while an empty text lets everything
    // pass.
    EXPECT_TRUE(passing(textFilter("(unclosed")).empty());
}

TEST_F(DatasetSortFilterTest, IdentifierPassesWhateverElseFilters)
{
    DataDescriptor& hidden = add("hidden");
    hidden.comments = "x";
    add("shown");
    // The same text is used as filter below. It is no valid expression, so the match must come
    // from comparing it with the identifier as plain text.
    hidden.id = "(odd";
    // Every other condition rejects: the four choices are off, the tag condition returns false and
    // no dataset has the licence "none". The identifier match has to override them all.
    auto const filter = filterFunctionFromParameters(false, false, false, false, "(odd",
                                                     [](std::vector<TagValue> const&) { return false; }, {"none"});
    EXPECT_EQ(passing(filter), (Names{"hidden"}));
}

TEST_F(DatasetSortFilterTest, AnnotationCommentTagAndLicenceChoices)
{
    add("plain");
    add("labelled").pixelwiseRecords[0]->setHasData(true);
    // Marking a frame as considered counts as annotated even though no layer has data.
    add("considered").considerFrameAnnotated(1, true);
    // A single space is enough to count as a comment.
    add("blank comment").comments = " ";
    DataDescriptor& licensed = add("licensed");
    licensed.setDatasetLicenseId(licenseId());
    DataDescriptor& reviewed = add("reviewed");
    reviewed.tagValues.setTag(0, TagValue::fromBool(true), TagType::Bool);

    auto filter = [](bool annotated, bool notAnnotated, bool commented, bool notCommented) {
        return filterFunctionFromParameters(annotated, notAnnotated, commented, notCommented, "", {}, {});
    };
    EXPECT_EQ(passing(filter(true, false, true, true)), (Names{"labelled", "considered"}));
    EXPECT_EQ(passing(filter(false, true, true, true)), (Names{"plain", "blank comment", "licensed", "reviewed"}));
    EXPECT_EQ(passing(filter(true, true, true, false)), (Names{"blank comment"}));

    auto const byLicence = [](std::set<QString> licences) {
        return filterFunctionFromParameters(true, true, true, true, "", {}, std::move(licences));
    };
    EXPECT_EQ(passing(byLicence({licenseId()})), (Names{"licensed"}));
    // The empty identifier selects datasets without a licence, here five of the six. An empty set,
    // as used in the other filters, does not restrict licences at all.
    EXPECT_EQ(passing(byLicence({""})).size(), 5u);

    // The condition receives the values in tag order, so index 0 is the Reviewed tag.
    auto const reviewedOnly = filterFunctionFromParameters(true, true, true, true, "",
                                                           [](std::vector<TagValue> const& values) { return values[0].boolValue; }, {});
    EXPECT_EQ(passing(reviewedOnly), (Names{"reviewed"}));
}

TEST_F(DatasetSortFilterTest, SortsByNumericCaseInsensitiveTextAndNumbers)
{
    add("scan10").imageMetadata.spacing = {1, 1, 9};
    add("Scan2").imageMetadata.spacing = {2, 1, 1};
    add("scan1").imageMetadata.spacing = {0.5, 3, 1};
    // Makes "scan10" a single-slice image. Its largest spacing is then 1 instead of 9, which puts
    // it before Scan2 with 2 and scan1 with 3.
    m_datasets[0]->imageMetadata.slices = 1;
    // Digits compare as numbers, so 2 comes before 10, and the capital S makes no difference.
    EXPECT_EQ(sorted(sortFunction(SortByName, false, {})), (Names{"scan1", "Scan2", "scan10"}));
    EXPECT_EQ(sorted(sortFunction(SortByName, true, {})), (Names{"scan10", "Scan2", "scan1"}));
    // The z spacing of a single-slice image does not count.
    EXPECT_EQ(sorted(sortFunction(SortByMaxSpacing, false, {})), (Names{"scan10", "Scan2", "scan1"}));
}

TEST_F(DatasetSortFilterTest, ReverseKeepsEqualKeysInProjectOrder)
{
    add("a").importTime = 5;
    add("b").importTime = 7;
    add("c").importTime = 5;
    add("d").importTime = 1;
    EXPECT_EQ(sorted(sortFunction(SortByImportTime, false, {})), (Names{"d", "a", "c", "b"}));
    // Reversing swaps the comparison and not the finished list: "a" and "c" both have the key 5
    // and stay in that order, whereas turning the ascending result around would give b, c, a, d.
    EXPECT_EQ(sorted(sortFunction(SortByImportTime, true, {})), (Names{"b", "a", "c", "d"}));
}

TEST_F(DatasetSortFilterTest, TagsPutTrueHigherChoicesAndLargerNumbersFirst)
{
    auto const& tags = m_project->tagSystem().tagTypes();
    for (auto [name, reviewed, quality, score] : {std::tuple{"one", false, 2u, 0.5f}, std::tuple{"two", true, 0u, 3.f},
                                                  std::tuple{"three", false, 1u, -1.f}})
    {
        DataDescriptor& dataset = add(name);
        dataset.tagValues.setValues({TagValue::fromBool(reviewed), TagValue::fromEnum(quality), TagValue::fromFloat(score)});
    }
    // TagSortBase plus an index selects the tag. Without reversing, true, higher choices and
    // larger numbers come first. "one" and "three" are both false here and keep their project
    // order.
    EXPECT_EQ(sorted(sortFunction(TagSortBase, false, tags)), (Names{"two", "one", "three"}));
    EXPECT_EQ(sorted(sortFunction(TagSortBase + 1, false, tags)), (Names{"one", "three", "two"}));
    EXPECT_EQ(sorted(sortFunction(TagSortBase + 2, false, tags)), (Names{"two", "one", "three"}));
    // There are three tags, so index 3 refers to none of them and the project order remains.
    EXPECT_EQ(sorted(sortFunction(TagSortBase + 3, false, tags)), (Names{"one", "two", "three"}));
}

TEST_F(DatasetSortFilterTest, ListsSortedByCollationKeysKeepTheComparatorsOrder)
{
    // Includes exact duplicates, names that differ in case alone, an empty name, numbers and a
    // non-ASCII letter, to bring out ties and places where keys and direct comparison could
    // disagree.
    for (char const* name : {"scan10", "Scan2", "scan1", "SCAN1", "b 2", "B 10", "", "ärger", "Zeta", "scan1", "a"})
        add(name).imageMetadata.patientName = std::string(name) + "^x";
    for (int mode : {SortByName, SortByPatientName})
        for (bool reverse : {false, true})
        {
            DatasetSortFunction const sort = sortFunction(mode, reverse, {});
            // Gives access to the CollatedOrder held inside the std::function, or null if it holds
            // another type. The pointer belongs to `sort` and is valid as long as that object
            // lives.
            CollatedOrder const* collated = sort.target<CollatedOrder>();
            ASSERT_NE(collated, nullptr) << mode;
            std::vector<DataDescriptor*> byKeys;
            for (auto const& dataset : m_datasets)
                byKeys.push_back(dataset.get());
            // Copied before either list is sorted, so both start in project order and ties can be
            // compared.
            std::vector<DataDescriptor*> byComparator = byKeys;
            collated->sort(byKeys);
            std::stable_sort(byComparator.begin(), byComparator.end(), sort);
            // Compares pointers and not names, so two datasets called "scan1" in swapped order
            // would be noticed.
            EXPECT_EQ(byKeys, byComparator) << "mode " << mode << (reverse ? ", reversed" : "");
        }
}
