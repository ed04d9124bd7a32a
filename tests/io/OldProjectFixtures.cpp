/*
 * Writes small project folders in the layouts of versions 0, 13 and 18, as input for code that
 * opens or upgrades old projects. Each version function first puts the images in place, then
 * builds a Properties tree, saves it together with the side files it refers to, and returns the
 * main tree so that a caller can compare against it. The images are generated by Python once per
 * program and copied from a shared cache. The version functions and writeFile throw when something
 * cannot be written, whereas writeNifti and writeDicomSeries report failure through their return
 * value.
 */
#include "tests/io/OldProjectFixtures.h"

#include "sdk/core/PropertiesIO.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>
#include <utility>
#include <vector>

namespace Ombrelix::TestSupport {

// Creates the parent folders first. The result of mkpath is not looked at, because a missing
// folder makes the open fail and so ends in the exception.
void OldProjectFixtures::writeFile(QString const& path, QByteArray const& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
}

namespace {

/// The images are the same for every fixture: Python writes each once per test program, later fixtures copy it.
class WrittenImages
{
public:
    // The one instance is created on first use and lasts until the program ends; its temporary
    // folder, and with it the cached images, goes away then.
    static WrittenImages& get()
    {
        static WrittenImages images;
        return images;
    }

    /// The NIfTI file, empty when it could not be written.
    QString const& niftiFile()
    {
        if (!m_niftiTried)
        {
            // Set before Python runs, so a failure is remembered too: later calls return the empty
            // path at once instead of starting Python again.
            m_niftiTried = true;
            // A 4 x 4 x 3 image of 16-bit values 0 to 47 with a spacing of 1, 1 and 2, the same
            // spacing as the DICOM series below.
            char const* nifti = R"(
import sys, numpy as np, nibabel as nib
data = np.arange(48, dtype=np.int16).reshape(4, 4, 3)
nib.save(nib.Nifti1Image(data, np.diag([1.0, 1.0, 2.0, 1.0])), sys.argv[1])
)";
            if (runPython(nifti, {m_dir.filePath("head.nii.gz")}).exitCode == 0)
                m_niftiFile = m_dir.filePath("head.nii.gz");
        }
        return m_niftiFile;
    }

    /// The folder of the DICOM series and its series UID, empty when it could not be written.
    std::pair<QString, std::string> const& series()
    {
        if (!m_seriesTried)
        {
            // As with the NIfTI file, a single attempt is made and its outcome kept.
            m_seriesTried = true;
            QString const folder = m_dir.filePath("series");
            QDir().mkpath(folder);
            // Three slices of 4 x 4 pixels, 2 mm apart, slice k holding the values k to k + 15.
            // The UIDs are generated afresh on each run, so the script has to print the series UID
            // for the project files to name it; end='' keeps a line break out of it.
            char const* series = R"(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
series, study = generate_uid(), generate_uid()
for k in range(3):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.Modality = 'Old^Project', 'P1', 'CT'
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.SeriesNumber, ds.InstanceNumber = 1, k + 1
    ds.ImagePositionPatient = [0, 0, 2 * k]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing, ds.SliceThickness = [1, 1], 2
    ds.Rows = ds.Columns = 4
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.PixelData = (np.arange(16, dtype=np.int16) + k).tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(f'{sys.argv[1]}/slice{k}.dcm', write_like_original=False)
print(series, end='')
)";
            ProcessResult const result = runPython(series, {folder});
            // On failure the pair stays empty, which callers recognise by the empty UID.
            if (result.exitCode == 0)
                m_series = {folder, result.output};
        }
        return m_series;
    }

private:
    QTemporaryDir m_dir;
    bool m_niftiTried = false;
    QString m_niftiFile;
    bool m_seriesTried = false;
    std::pair<QString, std::string> m_series;
};

}    // namespace

// Puts a copy of the cached image at the path and returns false if the image could not be made or
// copied. QFile::copy does not overwrite, so an existing file at the path also counts as failure.
bool OldProjectFixtures::writeNifti(QString const& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString const& written = WrittenImages::get().niftiFile();
    return !written.isEmpty() && QFile::copy(written, path);
}

// Copies the cached slices and returns their series UID, or an empty string on failure. A copy
// that fails halfway leaves the earlier slices in the folder, and a slice that already exists
// there makes it fail.
std::string OldProjectFixtures::writeDicomSeries(QString const& folder)
{
    QDir().mkpath(folder);
    auto const& [written, uid] = WrittenImages::get().series();
    if (uid.empty())
        return {};
    for (QString const& name : QDir(written).entryList(QDir::Files))
        if (!QFile::copy(written + "/" + name, folder + "/" + name))
            return {};
    return uid;
}

// Places both images where the version 0 and 18 project files expect them and returns the series
// UID, which those files need to address the series.
std::string OldProjectFixtures::writeImages(QString const& folder)
{
    if (!writeNifti(folder + "/images/head.nii.gz"))
        throw std::runtime_error("cannot write the NIfTI fixture");
    std::string const series = writeDicomSeries(folder + "/scans/series");
    if (series.empty())
        throw std::runtime_error("cannot write the DICOM fixture");
    return series;
}

// Writes the oldest layout: a "project_db" file whose main block is "Project" with a capital
// letter, and datasets keyed by number that list the paths of their label and thumbnail files.
Properties OldProjectFixtures::writeVersion0(QString const& folder)
{
    // Comes first because the series UID becomes part of a dataset entry below.
    std::string const series = writeImages(folder);

    Properties root;
    root.setParam("version", 0);
    Properties& old = *root.addSubProperties("Project");
    old.setParam("name", "Vintage");
    old.setParam("projectType", 0);
    old.setParam("dataType", 0);
    old.addSubProperties("availableTags")->addSubProperties("0")->setParam("name", "reviewed");
    old.addSubProperties("availableDadoru")->addSubProperties("0")->setParam("name", "Liver");
    old.addSubProperties("export")->setParam("labelEncoding_0", 1);
    // An experiment of its time; the upgrade gives it its layer. Its result names a dataset by an identifier that the
    // upgrade does not keep, so it is dropped when the project opens.
    Properties& experiment = *old.addSubProperties("experiments")->addSubProperties("0");
    experiment.setParam("name", "first run");
    // The value exceeds 32 bits, hence the explicit type. The datasets below store their import
    // time as text instead.
    experiment.setParam("date", std::uint64_t(1600000000000));
    experiment.setParam("scriptName", "segment.py");
    Properties& result = *experiment.addSubProperties("results")->addSubProperties("0");
    result.setParam("identifier", "0");
    result.setParam("accuracy", 0.5);

    Properties& descriptors = *old.addSubProperties("descriptors");
    // Folder and name within it for each dataset. The series has no single file, so its name
    // carries the UID behind "DICOM_SERIES="; version 18 uses "DICOM_SERIES_UID=" instead.
    std::vector<std::pair<std::string, std::string>> const sources = {{"images", "head.nii.gz"},
                                                                      {"scans/series", "DICOM_SERIES=" + series}};
    for (std::size_t k = 0; k < sources.size(); ++k)
    {
        std::string const n = std::to_string(k);
        Properties& dataset = *descriptors.addSubProperties(n);
        dataset.setParam("dataDir", sources[k].first);
        dataset.setParam("dataName", sources[k].second);
        dataset.setParam("comments", "");
        dataset.setParam("importTime", "1600000000000");
        // One flag per available tag, and there is one tag: the first dataset has "reviewed" set,
        // the second does not.
        dataset.setParam("tags", std::vector<bool>{k == 0});
        dataset.setParam("labelDataPath", "old/label" + n + ".oxf");
        // An absolute path, while the label file and its thumbnail are given relative to the
        // project folder, so both forms occur in one dataset.
        dataset.setParam("thumbnailPath", (folder + "/old/thumb").toStdString() + n + ".png");
        dataset.setParam("labelDataThumbnailPath", "old/labelthumb" + n + ".png");
        // Creates the three files named above with content requested by tag and number. For the
        // second dataset these are label1.oxf, thumb1.png and labelthumb1.png.
        for (char const* tag : {"label", "thumb", "labelthumb"})
            writeFile(folder + "/old/" + tag + QString::fromStdString(n) + (std::string(tag) == "label" ? ".oxf" : ".png"),
                      fileContent(tag + n));
    }
    if (!PropertiesIO::saveToXML(root, (folder + "/project_db").toStdString()))
        throw std::runtime_error("cannot write project_db");
    return root;
}

// Writes a layout with one NIfTI dataset and a single, unnamed set of labels and landmark types.
// Side files are therefore named after the dataset alone, as in "dadoru/ds0.oxf", without the
// layer folder that version 18 has.
Properties OldProjectFixtures::writeVersion13(QString const& folder)
{
    if (!writeNifti(folder + "/images/head.nii.gz"))
        throw std::runtime_error("cannot write the NIfTI fixture");
    Properties root;
    root.setParam("version", 13);
    Properties& project = *root.addSubProperties("project");
    project.setParam("name", "Thirteen");
    // Combines two flags to 5; version 18 adds a third and stores 13.
    project.setParam("projectType", 1 | 4);
    project.setParam("dataType", 15);
    project.addSubProperties("availableTags")->addSubProperties("0")->setParam("name", "reviewed");
    project.addSubProperties("experiments");
    Properties& label = *project.addSubProperties("availableDadoru")->addSubProperties("0");
    label.setParam("name", "Liver");
    label.setParam("index", std::uint64_t(1));
    label.setParam("color", std::vector<double>{1.0, 0.0, 0.0, 1.0});
    Properties& landmarkType = *project.addSubProperties("landmarkTypes")->addSubProperties("0");
    landmarkType.setParam("name", "Apex");
    landmarkType.setParam("color", std::vector<double>{0.0, 1.0, 0.0, 1.0});
    Properties& dataset = *project.addSubProperties("descriptors")->addSubProperties("0");
    dataset.setParam("identifier", "ds0");
    dataset.setParam("name", "ds0");
    dataset.setParam("originalDataPath", "images/head.nii.gz");
    dataset.setParam("subFileId", "");
    // The image stays at "images/head.nii.gz" and is referred to by that path, not held as a copy
    // of the project's own.
    dataset.setParam("ownCopy", false);
    dataset.setParam("tags", std::vector<bool>{true});
    // The permitted actions sit beside the project block, under the interface settings; in version
    // 18 they are part of the project itself.
    root.addSubProperties("uiSettings")->addSubProperties("annotation")->setParam("allowedActions", "Brush;Landmarks");

    writeFile(folder + "/dadoru/ds0.oxf", fileContent("label ds0"));
    writeFile(folder + "/thumbnails/dadoru/ds0.png", fileContent("labelthumb ds0"));
    Properties landmarks;
    landmarks.addSubProperties("0")->setParam("world", std::vector<double>{1.0, 2.0, 3.0});
    // writeFile makes its own folders, but the landmarks are saved through PropertiesIO, so theirs
    // is created here beforehand.
    QDir().mkpath(folder + "/landmarks");
    if (!PropertiesIO::saveToXML(landmarks, (folder + "/landmarks/ds0.txt").toStdString())
        || !PropertiesIO::saveToXML(root, (folder + "/project.xml").toStdString()))
        throw std::runtime_error("cannot write the version-13 fixture");
    return root;
}

// Writes the layout with layers, where side files lie in a folder named after the layer's id, such
// as "landmarks/lm/ds0.txt". The flag chooses between two ways of storing the bounding box, so
// that both can be tested with otherwise equal projects.
Properties OldProjectFixtures::writeVersion18(QString const& folder, bool convertedBoxes)
{
    std::string const series = writeImages(folder);

    Properties root;
    root.setParam("version", 18);
    Properties& project = *root.addSubProperties("project");
    project.setParam("name", "Middle");
    project.setParam("projectType", 1 | 4 | 8);
    project.setParam("dataType", 15);
    project.setParam("enabledActions", "Brush;Landmarks;Bounding Boxes;Eraser");
    project.setParam("activeLandmarks", 0);
    project.addSubProperties("tagTypes");
    project.addSubProperties("datasetLicenses");
    project.addSubProperties("experiments");
    Properties& pixelwise = *project.addSubProperties("pixelwiseLayers")->addSubProperties("0");
    pixelwise.setParam("name", "Pixelwise segmentation");
    pixelwise.setParam("id", "pix");
    Properties& label = *pixelwise.addSubProperties("0");
    label.setParam("name", "Liver");
    label.setParam("index", std::uint64_t(1));
    label.setParam("color", std::vector<double>{1.0, 0.0, 0.0, 1.0});
    // Landmark and bounding box layers have the same structure, so one loop writes both: a layer
    // with an id and a single type under "0". The layer name is the type name plus "s", giving
    // "Apexs" and "Lesions".
    for (auto const& [block, id, typeName] : {std::tuple{"landmarkLayers", "lm", "Apex"}, std::tuple{"boundingBoxLayers", "bb", "Lesion"}})
    {
        Properties& layer = *project.addSubProperties(block)->addSubProperties("0");
        layer.setParam("name", std::string(typeName) + "s");
        layer.setParam("id", id);
        Properties& type = *layer.addSubProperties("0");
        type.setParam("name", typeName);
        type.setParam("color", std::vector<double>{0.0, 1.0, 0.0, 1.0});
    }

    Properties& descriptors = *project.addSubProperties("descriptors");
    std::vector<std::tuple<std::string, std::string, std::string>> const datasets = {
        {"ds0", "images/head.nii.gz", "INDEX=0"}, {"ds1", "scans/series", "DICOM_SERIES_UID=" + series}};
    // Here the dataset's id serves as key, identifier, display name and label file name at once.
    // Both datasets get a label file, but landmarks and boxes are written for ds0 alone.
    for (auto const& [id, path, subFileId] : datasets)
    {
        Properties& dataset = *descriptors.addSubProperties(id);
        dataset.setParam("identifier", id);
        dataset.setParam("name", id);
        dataset.setParam("originalDataPath", path);
        dataset.setParam("subFileId", subFileId);
        dataset.setParam("ownCopy", false);
        dataset.setParam("dataFileTimestamps", std::vector<std::uint64_t>{0, 0, 0});
        dataset.addSubProperties("tags");
        writeFile(folder + "/dadoru/pix/" + QString::fromStdString(id) + ".oxf", fileContent("label " + id));
    }

    Properties landmarks;
    landmarks.addSubProperties("0")->setParam("world", std::vector<double>{1.0, 2.0, 3.0});
    Properties boxes;
    Properties& box = *boxes.addSubProperties("0");
    // The converted form is one list of six numbers, the other two separate corners of three. The
    // extents differ as well, ending at (1, 1, 1) and (2, 2, 1), so a test can tell which form was
    // read.
    if (convertedBoxes)
        box.setParam("points", std::vector<double>{0, 0, 0, 1, 1, 1});
    else
    {
        box.setParam("topLeft", std::vector<double>{0.0, 0.0, 0.0});
        box.setParam("bottomRight", std::vector<double>{2.0, 2.0, 1.0});
    }
    QDir().mkpath(folder + "/landmarks/lm");
    QDir().mkpath(folder + "/boundingboxes/bb");
    // Stops at the first file that fails, with project.xml last, so the project file is not
    // written unless its landmarks and boxes were.
    bool const written = PropertiesIO::saveToXML(landmarks, (folder + "/landmarks/lm/ds0.txt").toStdString())
                         && PropertiesIO::saveToXML(boxes, (folder + "/boundingboxes/bb/ds0.txt").toStdString())
                         && PropertiesIO::saveToXML(root, (folder + "/project.xml").toStdString());
    if (!written)
        throw std::runtime_error("cannot write the version-18 fixture");
    return root;
}

}    // namespace Ombrelix::TestSupport
