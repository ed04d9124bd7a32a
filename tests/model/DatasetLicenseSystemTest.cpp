/*
 * Checks the catalogue of dataset licences: replacing the list, looking licences up by identifier,
 * telling listeners about changes and storing the list in the project file. The fixture connects
 * both signals, so a licence dropped by defineNewLicenses is announced through licenseRemoved,
 * which clears the records that refer to it, and licensesChanged follows at the end. Both handlers
 * write to one event list, which lets the tests check the order of the signals as well as their
 * number. Lists with empty or repeated identifiers are refused as a whole and leave the catalogue
 * as it was.
 */
#include "model/DatasetLicenseSystem.h"

#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Ombrelix;

namespace {

using License = DatasetLicenseSystem::DatasetLicense;

// Derives the text fields from the name, so two licences with different names differ in more than
// their identifier.
License makeLicense(QString const& id, std::string const& name, bool commercial = false)
{
    DatasetLicenseComponent::DatasetInfo info;
    info.name = name;
    info.authors = "Radiology " + name;
    info.website = "https://example.org/" + name;
    info.license = "Terms of " + name;
    info.commercialUseAllowed = commercial;
    return License(id, info);
}

/// Stands for a dataset descriptor: it refers to one licence by identifier.
struct Record
{
    QString licenseId;
    QString const& datasetLicenseId() const { return licenseId; }
    void setDatasetLicenseId(QString id) { licenseId = std::move(id); }
};

/// A catalogue of three licences A, B, C, with records wired as the project wires its descriptors.
class LicenseCatalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Defined before the signals are connected, so this first change is not recorded and each
        // test starts with an empty event list.
        ASSERT_TRUE(licenses.defineNewLicenses({makeLicense("A", "a"), makeLicense("B", "b"), makeLicense("C", "c", true)}));
        // B is used twice and the last record has no licence, so the tests can see that records
        // sharing a licence are treated alike and that an empty reference stays empty.
        for (QString id : {"A", "B", "C", "B", ""})
            records.push_back(std::make_unique<Record>(Record{id}));
        licenses.licenseRemoved.connect([this](License const& removed) {
            // Still looked up while it is announced.
            EXPECT_NE(licenses.getLicenseById(removed.id), nullptr);
            events.push_back("removed " + removed.id.toStdString());
            clearRemovedLicense(records, removed);
        });
        licenses.licensesChanged.connect([this] { events.push_back("changed"); });
    }

    std::vector<QString> recordIds() const
    {
        std::vector<QString> ids;
        for (auto const& record : records)
            ids.push_back(record->licenseId);
        return ids;
    }

    DatasetLicenseSystem licenses;
    std::vector<std::unique_ptr<Record>> records;
    // Signals in order of arrival, as "removed " plus the identifier, or "changed".
    std::vector<std::string> events;
};

TEST_F(LicenseCatalogue, DroppingLicensesClearsTheRecordsThatCarriedThem)
{
    // Copies the licence at index 1, which is B, out of the catalogue before the list is replaced.
    std::vector<License> const keptB = {licenses.definedLicenses()[1]};
    // A dry run: A and C are absent from the new list, hence 2, and nothing is changed by asking.
    EXPECT_EQ(licenses.howManyLicensesWouldBeRemovedWithNewLicenses(keptB), 2u);
    ASSERT_TRUE(licenses.defineNewLicenses(keptB));
    // One removal for each dropped licence, in catalogue order, then a single change signal for
    // the whole replacement.
    EXPECT_EQ(events, (std::vector<std::string>{"removed A", "removed C", "changed"}));
    EXPECT_EQ(recordIds(), (std::vector<QString>{"", "B", "", "B", ""}));
    EXPECT_EQ(licenses.getLicenseById("A"), nullptr);
    ASSERT_NE(licenses.getLicenseById("B"), nullptr);
    EXPECT_EQ(licenses.getLicenseById("B")->info.name.value(), "b");

    ASSERT_TRUE(licenses.defineNewLicenses({}));
    EXPECT_FALSE(licenses.hasLicenses());
    // Five empty identifiers: the two B records are cleared along with their licence.
    EXPECT_EQ(recordIds(), std::vector<QString>(5));
}

TEST_F(LicenseCatalogue, TheSameListChangesNothingAndAnotherOrderOrOtherTermsReplaceIt)
{
    std::vector<License> const current = licenses.definedLicenses();
    // An equal list counts as success but sends no signal.
    EXPECT_TRUE(licenses.defineNewLicenses(current));
    EXPECT_TRUE(events.empty());

    // The new order is C, A, B. Order is part of the list, so this is a change, but no identifier
    // disappears and no removal is announced.
    std::vector<License> const reordered = {current[2], current[0], current[1]};
    ASSERT_TRUE(licenses.defineNewLicenses(reordered));
    EXPECT_EQ(events, std::vector<std::string>{"changed"});
    EXPECT_EQ(licenses.definedLicenses(), reordered);

    std::vector<License> reworded = reordered;
    reworded[0].info.attributionRequired = false;
    // Removal is judged by identifier alone. C with other terms is still C, so the count is 0 and
    // the records keep their references.
    EXPECT_EQ(licenses.howManyLicensesWouldBeRemovedWithNewLicenses(reworded), 0u);
    ASSERT_TRUE(licenses.defineNewLicenses(reworded));
    EXPECT_FALSE(licenses.getLicenseById("C")->info.attributionRequired.value());
    EXPECT_EQ(recordIds(), (std::vector<QString>{"A", "B", "C", "B", ""}));
}

TEST_F(LicenseCatalogue, EmptyOrRepeatedIdentifiersAreRejected)
{
    std::vector<License> const before = licenses.definedLicenses();
    // One bad entry rejects the whole list, including the valid entry beside it.
    EXPECT_FALSE(licenses.defineNewLicenses({makeLicense("A", "a"), makeLicense("", "nameless")}));
    EXPECT_FALSE(licenses.defineNewLicenses({makeLicense("D", "d"), makeLicense("D", "again")}));
    EXPECT_EQ(licenses.definedLicenses(), before);
    EXPECT_TRUE(events.empty());
    // The empty identifier means "no licence" in the records, so it must not find one in the
    // catalogue.
    EXPECT_EQ(licenses.getLicenseById(""), nullptr);
    EXPECT_FALSE(licenses.doesLicenseIdExist(""));
    EXPECT_TRUE(licenses.doesLicenseIdExist("C"));
    EXPECT_EQ(licenses.howManyLicensesWouldBeRemovedWithNewLicenses({}), 3u);
}

TEST_F(LicenseCatalogue, NewLicensesGetFreshIdentifiers)
{
    DatasetLicenseComponent::DatasetInfo terms;
    terms.name = "CC BY 4.0";
    licenses.addNewLicense(terms);
    ASSERT_EQ(licenses.definedLicenses().size(), 4u);
    // Refers to the element stored in the catalogue. The address comparison below shows that
    // getLicenseById returns that same element and not a copy.
    License const& added = licenses.definedLicenses().back();
    EXPECT_EQ(added.id.size(), 12);
    EXPECT_EQ(added.info, terms);
    EXPECT_EQ(licenses.getLicenseById(added.id), &added);
    // Even default-constructed licences get an identifier of their own, and two of them differ.
    EXPECT_NE(License().id, License().id);
}

TEST_F(LicenseCatalogue, TheProjectFileGroupRoundTripsInOrder)
{
    Properties root;
    licenses.configuration(root.addSubProperties("datasetLicenses"));
    auto text = PropertiesIO::write(root);
    ASSERT_TRUE(text.hasValue());
    auto reread = PropertiesIO::readXML(*text);
    ASSERT_TRUE(reread.hasValue());
    DatasetLicenseSystem copy;
    copy.configure((*reread)->subProperties("datasetLicenses"));
    // Vectors compare element by element, so this checks the order as well as the contents.
    EXPECT_EQ(copy.definedLicenses(), licenses.definedLicenses());
    EXPECT_TRUE(copy.getLicenseById("C")->info.commercialUseAllowed.value());
}

TEST(DatasetLicenseSystem, GroupsWithBadIdentifiersFailToLoad)
{
    // The name of each child group serves as the licence identifier. The first list repeats "A";
    // the second has one group with an empty name.
    for (std::vector<std::string> const& names : {std::vector<std::string>{"A", "A"}, std::vector<std::string>{""}})
    {
        Properties group;
        for (std::string const& name : names)
            group.addSubProperties(name)->setParam("name", "x");
        DatasetLicenseSystem licenses;
        // A licence defined beforehand shows that a failed load leaves the existing catalogue in
        // place.
        ASSERT_TRUE(licenses.defineNewLicenses({makeLicense("K", "kept")}));
        try
        {
            licenses.configure(&group);
            ADD_FAILURE() << "no error";
        }
        catch (std::runtime_error const& error)
        {
            EXPECT_STREQ(error.what(), "Invalid licenses IDs");
        }
        EXPECT_TRUE(licenses.doesLicenseIdExist("K"));
    }

    // A group without children is valid and gives an empty catalogue, unlike a group with bad
    // names.
    DatasetLicenseSystem licenses;
    Properties empty;
    licenses.configure(&empty);
    EXPECT_FALSE(licenses.hasLicenses());
}

}    // namespace
