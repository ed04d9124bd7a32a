/*
 * Checks the texts of the dataset preview: its rows, the modality names, the tooltips that explain
 * why a field is locked, and the counts and overlay of the gallery. Rows are built from a
 * dataset's metadata and flattened into one string, so a missing, extra or misplaced row shows up
 * as a difference. The editing rules are tested as a table, where one context is passed to the
 * tag, value cell and license checks in turn.
 */
#include "database/GalleryTexts.h"
#include "database/PreviewRows.h"

#include "model/DataDescriptor.h"
#include "sdk/image/Data.h"
#include "tests/model/ProjectFixtures.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace Ombrelix::Testing {
namespace {

using Database::PreviewRow;

// Joins the rows as "key=value" with "; " between them. A row with an empty value prints its key
// alone, which is why Name, License and Comments appear without "=".
std::string describe(std::vector<PreviewRow> const& rows)
{
    std::string text;
    for (PreviewRow const& row : rows)
        text += (text.empty() ? "" : "; ") + row.key.toStdString() + (row.value.isEmpty() ? "" : "=" + row.value.toStdString());
    return text;
}

// Reads the text as local time and returns its milliseconds since the epoch as digits. The
// expected rows show the same local time again, so the test does not depend on the time zone of
// the machine.
QString localTime(char const* text)
{
    return QString::number(QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss").toMSecsSinceEpoch());
}

TEST(PreviewRowsTest, RowsShowWhatTheDatasetHas)
{
    auto project = Project::dummyProject(Project::Pixelwise, {}, {});
    ImageMetadata flatImage = TestSupport::imageMetadata(1, 1, 3);
    // The zero third component is left out and the two equal ones merge, so the row reads "0.5mm".
    flatImage.spacing = {0.5, 0.5, 0.0};
    flatImage.modality = int(Data::Modality::CT);
    DataDescriptor& flat = TestSupport::addDescriptor(*project, "flat", flatImage);
    flat.originalDataPath.clear();
    flat.importTime = localTime("2026-03-04 05:06:07").toULongLong();
    // An edit time equal to the import time brings no row of its own. The emptied path and the
    // single slice and frame leave no trace either.
    flat.latestEditTime = flat.importTime;
    EXPECT_EQ(describe(Database::previewRows(flat)), "Name; Import Time=2026-03-04 05:06:07; Dimensions=64 x 48; Channels=3; Spacing=0.5mm; Modality=CT; Comments");
    EXPECT_EQ(Database::modalityName(8), "Labels");

    ImageMetadata volumeImage = TestSupport::imageMetadata(40, 3);
    volumeImage.spacing = {0.25, 0.75, 2.5};
    volumeImage.patientName = "Doe^Jane";
    volumeImage.modality = 12;
    DataDescriptor& volume = TestSupport::addDescriptor(*project, "volume", volumeImage);
    volume.importTime = localTime("2026-03-04 05:06:07").toULongLong();
    volume.latestEditTime = localTime("2026-05-06 07:08:09").toULongLong();
    EXPECT_EQ(describe(Database::previewRows(volume)),
              "Name; Path=/data/scan.nii; Patient Name=Doe^Jane; Import Time=2026-03-04 05:06:07; Latest Edit Time=2026-05-06 07:08:09; "
              "Dimensions=64 x 48 x 40; Frames=3; Channels=1; Spacing=0.25mm, 0.75mm, 2.5mm; Modality=FIXME; Comments");

    // Spacings in the shortest digits that read back as them: a CT's 0.48828125 whole, one read in single precision
    // without the float's noise, one computed from positions (a stack's mean gap) with all its digits.
    for (auto const& [spacing, text] :
         {std::pair{Eigen::Vector3d(0.48828125, 0.48828125, 0.3125), "0.48828125mm, 0.48828125mm, 0.3125mm"},
          std::pair{Eigen::Vector3d(double(0.48828125f), double(0.7f), double(0.8f)), "0.48828125mm, 0.7mm, 0.8mm"},
          std::pair{Eigen::Vector3d(double(0.8f), double(0.8f), 2.0), "0.8mm, 0.8mm, 2mm"},
          std::pair{Eigen::Vector3d(double(0.1f), 1.0 / 3.0, double(1.25f)), "0.1mm, 0.3333333333333333mm, 1.25mm"},
          std::pair{Eigen::Vector3d(0.7, 0.8, 2.0842105263157897), "0.7mm, 0.8mm, 2.0842105263157897mm"},
          std::pair{Eigen::Vector3d(0.00001, 1e-5, 1e-5), "1e-05mm"}})
    {
        // Components are formatted one by one. 0.7f widened to double is about 0.69999999, yet it
        // prints as 0.7 because that reads back as the same float; 1.0 / 3.0 matches no float and
        // keeps its 16 digits. Three equal values collapse into one, as in "1e-05mm".
        volume.imageMetadata.spacing = spacing;
        // The closing semicolon makes the match cover the whole value; without it "0.5mm" would
        // also be found in "0.5mm, 0.7mm".
        EXPECT_NE(describe(Database::previewRows(volume)).find(std::string("Spacing=") + text + ";"), std::string::npos) << describe(Database::previewRows(volume));
    }

    volumeImage.slices = 1;
    // A zero width alone removes the Dimensions row, although the height is still set. The zero
    // spacing removes its row in the same way.
    volumeImage.width = 0;
    volumeImage.spacing = Eigen::Vector3d::Zero();
    volume.imageMetadata = volumeImage;
    // The License row depends on the project, not the dataset: it appears once the project has a
    // license defined.
    project->datasetLicenses.defineNewLicenses({DatasetLicenseSystem::DatasetLicense()});
    EXPECT_EQ(describe(Database::previewRows(volume)),
              "Name; Path=/data/scan.nii; Patient Name=Doe^Jane; Import Time=2026-03-04 05:06:07; Latest Edit Time=2026-05-06 07:08:09; "
              "Frames=3; Channels=1; Modality=FIXME; License; Comments");
}

TEST(PreviewRowsTest, TheModalityRowNamesTheStoredCode)
{
    auto project = Project::dummyProject(Project::Pixelwise, {}, {});
    DataDescriptor& dataset = TestSupport::addDescriptor(*project, "scan", TestSupport::imageMetadata(1, 1));
    // The codes a project file stores in "modality".
    std::vector<char const*> const names{"N/A", "X-Ray", "CT", "MRI", "Ultrasound", "Video", "NM", "OCT", "Labels"};
    // Runs one step past both ends of the table, so -1 and 9 check the fallback. The position in
    // the list is the stored code, so reordering the names would relabel existing data.
    for (int code = -1; code <= 9; ++code)
    {
        dataset.imageMetadata.modality = code;
        std::string const expected = code >= 0 && code < int(names.size()) ? names[std::size_t(code)] : "FIXME";
        EXPECT_NE(describe(Database::previewRows(dataset)).find("; Modality=" + expected + ";"), std::string::npos)
            << code << ": " << describe(Database::previewRows(dataset));
    }
}

TEST(PreviewRowsTest, EditabilityTexts)
{
    using Database::EditContext;
    using Database::Editability;
    Network::ProjectPermissions const all = Network::ProjectPermissions::allRights();
    Network::ProjectPermissions const none = Network::ProjectPermissions::noRights();
    // Starting from no rights and granting a single one shows which right unlocks a field.
    Network::ProjectPermissions annotator = none;
    annotator.canAnnotate = true;
    Network::ProjectPermissions editor = none;
    editor.canEditData = true;
    Network::ProjectPermissions configurer = none;
    configurer.canEditConfig = true;
    struct Case
    {
        // The flags in the rows below stand, in this order, for a read-only project, a read-only
        // dataset and a multiple selection, followed by the permissions.
        EditContext context;
        Editability tags;
        Editability name;
        Editability emptyComment;
        Editability license;
    };
    QString const readOnlyText = "Value cannot be changed, because the dataset is read-only";
    QString const noRight = "You do not have the permission to edit this field";
    // When several reasons apply, the last row fixes which one is named: tags report the read-only
    // dataset first, the license the read-only project. The license ignores both the dataset's
    // read-only flag and the permissions.
    for (Case const& c : std::vector<Case>{
             {{false, false, false, all}, {true, ""}, {true, "scan"}, {true, ""}, {true, ""}},
             {{false, true, false, all}, {false, "Tags cannot be changed, because the dataset is read-only"}, {false, "scan\n\n" + readOnlyText},
              {false, readOnlyText}, {true, ""}},
             {{false, false, false, none}, {false, noRight}, {false, noRight}, {false, noRight}, {true, ""}},
             // Tags, name and comments go with the right to edit the datasets alone.
             {{false, false, false, annotator}, {false, noRight}, {false, noRight}, {false, noRight}, {true, ""}},
             {{false, false, false, editor}, {true, ""}, {true, "scan"}, {true, ""}, {true, ""}},
             {{false, false, false, configurer}, {false, noRight}, {false, noRight}, {false, noRight}, {true, ""}},
             {{true, false, false, editor}, {false, "Tags cannot be changed when the project is read-only"}, {false, "scan\n\n" + readOnlyText},
              {false, readOnlyText}, {false, "License cannot be changed when the project is read-only"}},
             {{true, false, false, all}, {false, "Tags cannot be changed when the project is read-only"}, {false, "scan\n\n" + readOnlyText},
              {false, readOnlyText}, {false, "License cannot be changed when the project is read-only"}},
             {{false, false, true, all}, {false, "Tags cannot be changed with a multiple selection"}, {false, "scan\n\n" + readOnlyText},
              {false, readOnlyText}, {false, "License cannot be changed with a multiple selection"}},
             {{true, true, true, none}, {false, "Tags cannot be changed, because the dataset is read-only"}, {false, "scan\n\n" + readOnlyText},
              {false, readOnlyText}, {false, "License cannot be changed when the project is read-only"}},
         })
    {
        EXPECT_EQ(Database::tagEditorEditability(c.context), c.tags) << c.tags.toolTip.toStdString();
        // An editable cell has its value as tooltip. A read-only one puts the reason below the
        // value after a blank line, while a missing permission replaces the value altogether.
        EXPECT_EQ(Database::valueCellEditability(c.context, "scan"), c.name) << c.name.toolTip.toStdString();
        // With an empty value there is nothing to put above the reason, so the tooltip is the
        // reason alone, without leading line breaks.
        EXPECT_EQ(Database::valueCellEditability(c.context, ""), c.emptyComment) << c.emptyComment.toolTip.toStdString();
        EXPECT_EQ(Database::licenseChooserEditability(c.context), c.license) << c.license.toolTip.toStdString();
    }
}

TEST(PreviewRowsTest, CountsAndOverlayTexts)
{
    EXPECT_EQ(Database::datasetCountsText(12, 12), "12 datasets");
    EXPECT_EQ(Database::datasetCountsText(5, 12), "5/12 datasets");
    EXPECT_EQ(Database::datasetCountsText(0, 0), "0 datasets");
    // The shown count is replaced by as many eights as the total has digits, 12 giving "88" and
    // 1000 giving "8888". A filtered count cannot have more digits than the total.
    EXPECT_EQ(Database::widestDatasetCountsText(12), "88/12 datasets");
    EXPECT_EQ(Database::widestDatasetCountsText(1000), "8888/1000 datasets");
    // The total is what separates an empty project from a filter without matches; as soon as one
    // dataset is shown, the overlay text is empty.
    EXPECT_EQ(Database::galleryOverlayText(0, 0), "Empty project\nUse the + button to import data");
    EXPECT_EQ(Database::galleryOverlayText(0, 4), "Current filter does not match any dataset");
    EXPECT_EQ(Database::galleryOverlayText(2, 4), "");
}

}    // namespace
}    // namespace Ombrelix::Testing
