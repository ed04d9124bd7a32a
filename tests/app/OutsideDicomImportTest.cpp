/*
 * Feeds pydicom's test files to the import and to the loader behind `annotate`, and asks for a
 * result or a reason from each. Every file is copied twice: into a folder of its own, imported as
 * a single file and in some cases as a folder, and into one common tree, imported as a whole at
 * the end. All imports go into the same project, and a reader that ends the process would end the
 * test with it.
 */
#include "io/DatasetImport.h"

#include "files/ImportEntry.h"
#include "model/DataSourceLoading.h"
#include "model/Project.h"
#include "sdk/core/Filesystem.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomUtils.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace Ombrelix {
namespace {

// Base for the relative names below; it has to be the folder the listed files lie in, or the
// copies would land outside their target folders.
constexpr char const* pydicomFolder = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// True when at least one error contains the path as plain text, wherever in the message it stands.
bool namedIn(std::vector<std::string> const& errors, QString const& path)
{
    return std::any_of(errors.begin(), errors.end(), [&](std::string const& error) { return error.find(path.toStdString()) != std::string::npos; });
}

/// Imports the entry alone: it gives datasets, or the errors name the path with a reason.
void expectImportedOrNamed(Project& project, Import::Entry const& entry, QString const& path)
{
    Project::ImportResult const result = project.import({entry}, false, Project::AllPixelwiseLayers, nullptr);
    // Existing and incompatible datasets count as found too: the same file goes into one project
    // several times, and only the reading is tested here.
    int const found = result.importedDatasets + result.existingDatasets + result.incompatibleDatasets;
    EXPECT_TRUE(found > 0 || namedIn(result.errors, path)) << entry.path.toStdString() << ": " << (result.errors.empty() ? "" : result.errors.front());
}

/// pydicom's test data holds objects on which GDCM stops the whole process; the import (a folder as the DICOM tab
/// gives it, a file as a drop gives it) and the loading of `annotate` must survive every one of them, with the
/// readers the application registers.
TEST(OutsideDicomImportTest, EveryFileOfPydicomsTestDataIsImportedOrNamedAloneAndAllTogether)
{
    QStringList const files = TestSupport::pydicomTestFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "pydicom's test data is missing (scripts/setup installs python3-pydicom)";
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    QTemporaryDir dir;
    auto project = Project::createNewLocalProject(TestSupport::localSettings(dir.filePath("project")), TestSupport::organAndVesselLayers(),
                                                  TestSupport::pointLayer());
    ASSERT_TRUE(project);

    QString const together = dir.filePath("together");
    for (QString const& file : files)
    {
        SCOPED_TRACE(file.toStdString());
        QString const relative = QDir(pydicomFolder).relativeFilePath(file);
        // A folder named after the file, so "a/b.dcm" is copied to alone/a/b.dcm/b.dcm and to
        // together/a/b.dcm. Keeping the subfolders matters because QFile::copy refuses to
        // overwrite a file of the same name.
        QString const alone = dir.filePath("alone/" + relative);
        ASSERT_TRUE(QDir().mkpath(alone));
        QString const copy = alone + "/" + QFileInfo(file).fileName();
        ASSERT_TRUE(QFile::copy(file, copy));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(together + "/" + relative).path()));
        ASSERT_TRUE(QFile::copy(file, together + "/" + relative));

        Import::Entry dropped;
        dropped.path = copy;
        expectImportedOrNamed(*project, dropped, copy);
        // The folder reader is tried only on files that look like DICOM by header or by suffix;
        // the rest are covered by the drop above and the loading below.
        if (Dicom::Utils::hasDicomHeader(copy.toStdString()) || QFileInfo(copy).suffix() == "dcm")
        {
            Import::Entry folder;
            folder.path = alone;
            folder.loaderId = "DICOM.DicomIOAlgorithmFolder";
            expectImportedOrNamed(*project, folder, copy);
        }

        DataSource source;
        source.path = copy.toStdString();
        // The second route to the readers, without a project: success must bring at least one
        // image set, failure a text that is not empty.
        auto const annotated = IO::loadSharedImageSets(Filesystem::Url(Filesystem::Path(copy.toStdString())), source,
                                                       Network::StaticAuthorizationProvider(), nullptr, nullptr);
        if (annotated)
        {
            EXPECT_FALSE(annotated->empty());
        }
        else
        {
            EXPECT_FALSE(annotated.error().empty());
        }
    }

    Import::Entry everything;
    // The copies lie in subfolders, which the query at the end of the URL asks the reader to
    // enter.
    everything.path = QString::fromStdString(Filesystem::Url(Filesystem::Path(together.toStdString())).string() + "?recursive=1");
    everything.loaderId = "DICOM.DicomIOAlgorithmFolder";
    Project::ImportResult const result = project->import({everything}, false, Project::AllPixelwiseLayers, nullptr);
    // The exact number is left open; getting here at all shows that no mixture of files stopped
    // the process.
    EXPECT_GT(result.importedDatasets + result.existingDatasets + result.incompatibleDatasets, 0);
}

}    // namespace
}    // namespace Ombrelix
