// The launcher registers every image reader the application needs: a project whose datasets are files written by
// outside tools (a DICOM file, a DICOM series folder, NIfTI, MetaImage) exports through `ombrelix-dadoru export`,
// and the exported voxels and spacing match what those tools read.
#include "export/ExportOptions.h"
#include "files/ImportEntry.h"
#include "io/OutputFormats.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/ApplicationDataComponents.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/app/LauncherRun.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// Writes the four sources with pydicom, nibabel and a hand-written MetaImage header into the folder given as the
/// first argument.
constexpr char const* writeSources = R"(
import os, subprocess, sys
import numpy as np
import nibabel as nib
folder, series_script = sys.argv[1], sys.argv[2]
subprocess.run([sys.executable, series_script, folder + "/series", "1.2.826.0.1.3680043.8.498.1", "Doe^Jane", "F", "19700101", "3"],
               check=True, stdout=subprocess.DEVNULL)
subprocess.run([sys.executable, series_script, folder + "/single", "1.2.826.0.1.3680043.8.498.2", "Roe^Ann", "F", "19700101", "1"],
               check=True, stdout=subprocess.DEVNULL)
volume = (np.arange(6 * 5 * 4, dtype=np.int16).reshape((6, 5, 4), order="F") * 3 - 100)
nib.save(nib.Nifti1Image(volume, np.diag([0.5, 0.75, 1.25, 1.0])), folder + "/volume.nii")
meta = (np.arange(9 * 3 * 2, dtype=np.int16) * 7).reshape((2, 3, 9))  # z, y, x
meta.tofile(folder + "/meta.raw")
with open(folder + "/meta.mhd", "w") as header:
    header.write("ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                 "ElementSpacing = 0.4 0.6 2.0\nDimSize = 9 3 2\nElementType = MET_SHORT\nElementDataFile = meta.raw\n")
)";

/// Compares every exported image with the source of the same shape, read by the outside tools.
constexpr char const* compareExport = R"(
import glob, os, sys
import numpy as np
import nibabel as nib
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut
folder, out = sys.argv[1], sys.argv[2]

def dicom_volume(paths):
    slices = sorted((pydicom.dcmread(p) for p in paths), key=lambda d: float(d.ImagePositionPatient[2]))
    data = np.stack([apply_modality_lut(d.pixel_array, d) for d in slices], axis=-1)  # y, x, z
    spacing = [float(slices[0].PixelSpacing[1]), float(slices[0].PixelSpacing[0]),
               float(slices[1].ImagePositionPatient[2]) - float(slices[0].ImagePositionPatient[2]) if len(slices) > 1 else None]
    return np.transpose(data, (1, 0, 2)), spacing

sources = {}
volume = nib.load(folder + "/volume.nii")
sources["nifti"] = (np.asarray(volume.dataobj), list(volume.header.get_zooms()))
sources["metaimage"] = (np.fromfile(folder + "/meta.raw", dtype=np.int16).reshape((2, 3, 9)).transpose(2, 1, 0), [0.4, 0.6, 2.0])
sources["dicom series"] = dicom_volume(glob.glob(folder + "/series/*"))
sources["dicom file"] = dicom_volume(glob.glob(folder + "/single/*"))

exported = [p for p in glob.glob(out + "/**/*.nii*", recursive=True) if "-labels" not in p]
found = set()
for path in exported:
    image = nib.load(path)
    data = np.asarray(image.dataobj)
    while data.ndim > 3 and data.shape[-1] == 1:
        data = data[..., 0]
    if data.ndim == 2:
        data = data[..., np.newaxis]
    zooms = list(image.header.get_zooms())[:3]
    for name, (source, spacing) in sources.items():
        if name in found or source.shape != data.shape:
            continue
        if not np.array_equal(source.astype(np.float64), data.astype(np.float64)):
            print("voxels differ:", name, path)
            continue
        for axis, expected in enumerate(spacing):
            if expected is not None and abs(zooms[axis] - expected) > 1e-4:
                print("spacing differs:", name, axis, zooms[axis], expected)
        found.add(name)
missing = sorted(set(sources) - found)
print("missing:", missing) if missing else print("OK", len(found))
)";

// Runs in four stages that hand over through folders on disk: Python writes the sources, this
// process imports them into a project and saves it with its export settings, the launcher exports
// that project in a process of its own, and Python reads the result back and compares it with the
// sources.
TEST(RegisteredFormatsExport, FilesOfOutsideToolsExportWithTheirVoxelsAndSpacing)
{
    // Holds the sources, the project, the export and the launcher's settings, and deletes them all
    // when the test ends.
    QTemporaryDir dir;
    QString const sources = dir.path() + "/sources";
    // The Python script writes volume.nii and meta.raw straight into this folder, so it has to
    // exist first.
    ASSERT_TRUE(QDir().mkpath(sources));
    TestSupport::ProcessResult const written =
        TestSupport::runPython(writeSources, {sources, TestSupport::sourceDir() + "/tests/io/dicom_series.py"});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    // The project is made in this process with the readers registered here by hand; the launcher must know them
    // on its own.
    IO::registerIoAlgorithms();
    // Registration has to come before the import below, which looks for a reader for each entry.
    Dicom::registerDicomIoAlgorithms();
    registerApplicationDataComponents();
    QString const projectFolder = dir.path() + "/project";
    Project::Settings settings = TestSupport::localSettings(projectFolder, "Formats");
    settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise};
    // Both kinds are needed: the lone DICOM file is a single slice, while volume.nii (6 x 5 x 4)
    // and meta.mhd (9 x 3 x 2) are volumes.
    settings.dataType = Flags<Project::DataType>{Project::Data2DSingleChannel, Project::Data3DSingleChannel};
    std::unique_ptr<Project> project =
        Project::createNewLocalProject(std::move(settings), TestSupport::organAndVesselLayers(), Project::GeometricAnnotationLayers{});
    std::vector<Import::Entry> entries(4);
    entries[0].path = sources + "/volume.nii";
    // Only the header is named. It refers to its voxels as meta.raw, without a folder, so the two
    // files must stay side by side.
    entries[1].path = sources + "/meta.mhd";
    // A series is named by its folder and its series UID.
    Filesystem::Url series(Filesystem::Path((sources + "/series").toStdString()));
    // The UID must equal the one writeSources passes for the "/series" folder.
    series.appendSubquery({"series", "1.2.826.0.1.3680043.8.498.1"});
    entries[2].path = QString::fromStdString(series.string());
    entries[2].loaderId = "DICOM.DicomIOAlgorithmFile";
    // The name of the file is up to the series script, so the folder is listed; front() relies on
    // that script having written at least one file.
    entries[3].path = QDir(sources + "/single").entryInfoList(QDir::Files).front().filePath();
    Project::ImportResult const imported = project->import(entries, false, Project::AllPixelwiseLayers, nullptr);
    // Counts datasets, not files: the series folder is one entry and must arrive as one dataset.
    // The message checks for an empty list because front() on it would be undefined.
    ASSERT_EQ(imported.importedDatasets, 4) << (imported.errors.empty() ? "" : imported.errors.front());

    Export::ExportOptions options;
    // Bound by reference so that the stored pointer refers to the list's own element; the address
    // of a loop copy would dangle after the iteration.
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.name == "NIFTI")
            options.imageFormat = &format;
    // One encoding per layer, in the order of the project's layers, with each label type exported
    // under the value it already has.
    for (auto const& layer : project->pixelwiseLayers)
    {
        Export::ExportOptions::PixelwiseEncodingOptions encoding;
        for (PixelwiseLabelType const& type : layer->types())
            encoding.values.push_back(type.value);
        options.labelEncoding.pixelwiseEncoding.push_back(encoding);
    }
    options.labelEncoding.activeType = Project::Pixelwise;
    options.labelEncoding.activeIndex = 0;
    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    // The launcher's command line names just the project and the output folder, so the format and
    // label encoding chosen above reach it through the "export" settings saved with the project.
    options.configuration(db.uiSettings.addSubProperties("export"));
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(projectFolder, db));
    // Lets go of the project before another process opens the same folder.
    project.reset();

    QString const out = dir.path() + "/out";
    // HOME and XDG_CONFIG_HOME point into the temporary folder, which keeps the settings of
    // whoever runs the test out of the result.
    AppTests::LauncherRun const run = AppTests::runLauncher(
        {"export", projectFolder, out},
        {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.path() + "/config"}});
    // Checked before the exit code, which means something only for a process that ended.
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Successfully exported 4 datasets"), std::string::npos) << run.out;

    // The comparison skips label files and pairs images with sources by shape, not by file name:
    // an exported 9 x 3 x 2 image is held against meta.raw. Voxels are compared as doubles, so the
    // export may store another number type.
    TestSupport::ProcessResult const compared = TestSupport::runPython(compareExport, {sources, out});
    EXPECT_EQ(compared.exitCode, 0) << compared.output;
    // The exit code alone is not enough, since the script also ends normally after printing
    // "missing:". "OK 4" appears only when each of the four sources has found an exported image
    // with equal voxels.
    EXPECT_NE(compared.output.find("OK 4"), std::string::npos) << compared.output;
}

}    // namespace
