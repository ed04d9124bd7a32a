/*
 * Checks switching datasets with the progress dialog: a loadable one becomes current without a
 * message, while one whose file is absent leaves no current dataset and shows a single error box.
 * RecordedBoxes answers the boxes in code, so the test does not wait for a user.
 */
#include "tests/io/LocalProjectFixture.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "widgets/UiHelpers.h"

#include <QMessageBox>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

/// Answers every message box and notes its title and text.
class RecordedBoxes
{
public:
    // The installed answer captures this object's address, so the object must stay in place until
    // its destructor puts the previous answer back.
    RecordedBoxes()
    {
        m_previous = UI::setMessageBoxAnswer([this](QMessageBox& box) {
            shown.push_back(box.windowTitle() + ": " + box.text());
            return int(QMessageBox::Ok);
        });
    }
    ~RecordedBoxes() { UI::setMessageBoxAnswer(m_previous); }

    std::vector<QString> shown;

private:
    UI::MessageBoxAnswer m_previous;
};

using DatasetSwitching = IoTest::LocalProjectTest;

TEST_F(DatasetSwitching, LoadsUnderTheDialogAndShowsOnlyRealFailures)
{
    DataDescriptor& loadable = addOwnedDataset("loadable");
    // No file of this name is created in the temporary folder, so loading it must fail.
    DataDescriptor& missing = TestSupport::addDescriptor(*m_project, "missing", TestSupport::imageMetadata(1, 1),
                                                         TestSupport::fileSource((m_dir.path() + "/absent.nii").toStdString()));
    RecordedBoxes boxes;

    m_project->switchDataSetWithProgress(loadable, nullptr);
    ASSERT_NE(m_project->currentDataSet, nullptr);
    EXPECT_EQ(&m_project->currentDataSet->descriptor, &loadable);
    EXPECT_TRUE(boxes.shown.empty());

    m_project->switchDataSetWithProgress(missing, nullptr);
    // The dataset loaded before is not kept after the failure.
    EXPECT_EQ(m_project->currentDataSet, nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].startsWith("Error in Load Dataset: The selected dataset could not be loaded from")) << boxes.shown[0].toStdString();
}

}    // namespace
}    // namespace Ombrelix
