/*
 * Checks that a DICOM series served by a running Orthanc imports into a project with the same
 * pixels as when it is read from disk. The suite writes one series, starts the server and uploads
 * the files once; a failed step is kept as text that makes the tests skip. One test picks the
 * series in the import dialog, hands the resulting choice to applyToProject and inspects the new
 * dataset, once per kind of source. The other loads from sources that refuse and reads the
 * browser's error text.
 */
#include "tests/io/gui/ImportGuiFixture.h"

#include "files/PathLoading.h"
#include "io/ProjectImportFlow.h"
#include "model/DataDescriptor.h"
#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/dicom/gui/DicomBrowser.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/io/ImportTestSupport.h"
#include "tests/sdk/dicom/OrthancFixture.h"
#include "tests/support/IoTestSupport.h"

#include <QDirIterator>
#include <QPushButton>

namespace Ombrelix::ImportGui {
namespace {

using namespace Import;

// Ties the steps together: the series is written under this UID, the direct load selects by it,
// and the imported entry's path must contain it.
QString const seriesUid = "1.2.826.0.1.3680043.8.498.401";

/// One Orthanc for the suite, holding a CT series of three slices written by pydicom.
class ImportDicomServerTest : public ImportGuiTest
{
protected:
    // Being static, this hides the base function instead of overriding it, so the base has to be
    // called by name or the readers would not be registered. An early return leaves s_orthanc
    // null, which the tests never dereference because SetUp skips them.
    static void SetUpTestSuite()
    {
        ImportGuiTest::SetUpTestSuite();
        s_missing = Testing::OrthancFixture::missingDependency();
        if (!s_missing.empty())
            return;
        s_folder = std::make_unique<QTemporaryDir>();
        if (IoTest::writeDicomSeries(s_folder->path(), seriesUid, "Jane", "", "", 3).isEmpty())
        {
            s_missing = "pydicom could not write the series";
            return;
        }
        s_orthanc = std::make_unique<Testing::OrthancFixture>();
        s_missing = s_orthanc->start();
        QStringList files;
        for (QDirIterator it(s_folder->path(), {"*.dcm"}, QDir::Files); it.hasNext();)
            files << it.next();
        // Storing only after a clean start keeps the reason for a failed start from being
        // overwritten by the result of store().
        if (s_missing.empty())
            s_missing = s_orthanc->store(files);
    }
    static void TearDownTestSuite()
    {
        s_orthanc.reset();
        s_folder.reset();
    }

    void SetUp() override
    {
        if (!s_missing.empty())
            GTEST_SKIP() << s_missing;
        ImportGuiTest::SetUp();
        // The open project authorises its requests as Orthanc expects.
        ProjectHelpers::ProjectDB db;
        // m_project takes over the configuration and folder of target() and differs in its
        // authorization object, which is passed at construction.
        target().configuration(&db.project);
        m_project = std::make_unique<Project>(false, Project::Local, std::make_shared<Testing::OrthancAuthorization>());
        m_project->settings.path = target().settings.path;
        m_project->configure(&db.project);
    }

    /// The DICOM page's choice after listing `location` and checking its only series.
    ImportFiles chooseTheSeries(std::string const& location, std::string& firstFileUrl, std::string& seriesLocation)
    {
        auto const [choice, state] = runDialog(*m_project, "dicom", [&](QDialog& dialog) {
            auto* browser = dialog.findChild<DicomBrowser*>();
            // An ASSERT cannot be used in a lambda that returns int, so a failed load carries on;
            // the row count check below then stops selectedSeries()[0] from indexing an empty
            // selection.
            EXPECT_TRUE(browser->load(QString::fromStdString(location))) << browser->errorText().toStdString();
            DicomBrowserModel& model = browser->browserModel();
            if (model.rowCount() != 1)
                return int(QDialog::Rejected);
            model.setSelected(0, true);
            firstFileUrl = model.selectedSeries()[0]->files.front().url.string();
            seriesLocation = model.retrieveLocationString(model.selectedSeries(), true);
            dialog.findChild<QPushButton*>("dicomImport")->click();
            return dialog.result();
        });
        // A rejected dialog yields no files here, so the caller's check for exactly one entry
        // fails.
        auto const* files = std::get_if<ImportFiles>(&choice);
        return files ? *files : ImportFiles{};
    }

    static inline std::string s_missing;
    static inline std::unique_ptr<QTemporaryDir> s_folder;
    static inline std::unique_ptr<Testing::OrthancFixture> s_orthanc;
    std::unique_ptr<Project> m_project;
};

TEST_F(ImportDicomServerTest, SeriesFromPacsAndDicomWebImportAsTheyLoadFromDisk)
{
    auto const direct = IO::loadSharedImageSetFromPath(s_folder->path(), "DICOM_SERIES_UID=" + seriesUid, nullptr, nullptr);
    ASSERT_NE(direct, nullptr);
    // The loop body tells the sources apart by prefix: rfind("pacs", 0) can match only at position
    // 0, so an address with "pacs" further along does not count.
    for (std::string const& source : {s_orthanc->pacsAddress(), s_orthanc->dicomWebRoot()})
    {
        SCOPED_TRACE(source);
        boxes.clear();
        std::string firstFile;
        std::string location;
        ImportFiles const files = chooseTheSeries(source, firstFile, location);
        ASSERT_EQ(files.entries.size(), 1u);
        Entry const& entry = files.entries[0];
        EXPECT_EQ(entry.loaderId, "DICOM.DicomIOAlgorithmFile");
        // A PACS series is imported from its file's address, a DICOMweb series from the location of that series.
        EXPECT_EQ(entry.path.toStdString(), source.rfind("pacs", 0) == 0 ? firstFile : location);
        EXPECT_NE(entry.path.toStdString().find(seriesUid.toStdString()), std::string::npos);

        // The project is kept across both sources, so the count is taken anew on each pass and the
        // second import must add its own dataset.
        std::size_t const before = m_project->descriptors.size();
        applyToProject(*m_project, files, nullptr);
        EXPECT_EQ(boxes, (std::vector<QString>{"Data Import: 1 dataset has been imported."}));
        ASSERT_EQ(m_project->descriptors.size(), before + 1);
        auto const imported = m_project->descriptors.back()->loadImage(nullptr);
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(imported->img(0)->slices(), 3);
        EXPECT_EQ(IoTest::values<short>(*imported->mem(0)), IoTest::values<short>(*direct->mem(0)));
    }
}

TEST_F(ImportDicomServerTest, ASourceThatRefusesIsExplainedInTheBrowser)
{
    runDialog(target(), "dicom", [&](QDialog& dialog) {
        auto* browser = dialog.findChild<DicomBrowser*>();
        // The open project here has no password for the DICOMweb server.
        EXPECT_FALSE(browser->load(QString::fromStdString(s_orthanc->dicomWebRoot())));
        EXPECT_NE(browser->errorText().indexOf("401"), -1) << browser->errorText().toStdString();
        // The same browser is used again, so its error text must now describe this second failure
        // and not the 401 before it.
        EXPECT_FALSE(browser->load("pacs://ORTHANC@127.0.0.1:1"));
        EXPECT_NE(browser->errorText().indexOf("Cannot connect to the PACS"), -1) << browser->errorText().toStdString();
        return int(QDialog::Rejected);
    });
}

}    // namespace
}    // namespace Ombrelix::ImportGui
