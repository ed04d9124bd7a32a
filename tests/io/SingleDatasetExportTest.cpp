/*
 * Exports a single image set or the label layers of a dataset to a temporary folder and checks
 * what lands on disk. The files are read back by code apart from the writers: a Python script for
 * the plain image formats, the fixture script for DICOM, and OmbrelixFile for the container
 * format. The tests share a fixture that gives them the folder and a log sink, so a failed export
 * can be checked by its messages as well as by its return value and the absence of a file.
 */
#include "io/SingleDatasetExport.h"

#include "model/DataSourceLoading.h"
#include "io/OutputFormats.h"
#include "model/DataSource.h"
#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/ProbeReaders.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;

namespace {

/// Prints "<file name> <values in x-fastest order>" for each file, read with readers that are not ours.
constexpr char const* independentReader = R"(
import gzip, os, sys
import numpy as np

def metaimage(path):
    header = {}
    with open(path) as text:
        for line in text:
            key, _, value = line.partition("=")
            header[key.strip()] = value.strip()
    assert header["ElementType"] == "MET_UCHAR", header
    raw = open(os.path.join(os.path.dirname(path), header["ElementDataFile"]), "rb").read()
    return np.frombuffer(raw, dtype=np.uint8)

def nrrd(path):
    data = open(path, "rb").read()
    end = data.index(b"\n\n")
    fields = dict(line.split(": ", 1) for line in data[:end].decode().splitlines()[1:] if ": " in line and not line.startswith("#"))
    assert fields["type"] in ("uchar", "unsigned char", "uint8"), fields
    body = data[end + 2:]
    if fields["encoding"] == "gzip":
        body = gzip.decompress(body)
    return np.frombuffer(body, dtype=np.uint8)

def read(path):
    if path.endswith(".mhd"):
        return metaimage(path)
    if path.endswith(".nrrd"):
        return nrrd(path)
    if path.endswith(".nii") or path.endswith(".nii.gz"):
        import nibabel
        return np.asarray(nibabel.load(path).dataobj).flatten(order="F")
    if path.endswith(".h5"):
        import h5py
        with h5py.File(path, "r") as f:
            return f["/ITKImage/0/VoxelData"][()].flatten()
    if path.endswith(".png"):
        from PIL import Image
        return np.asarray(Image.open(path)).flatten()
    raise ValueError(path)

for path in sys.argv[1:]:
    print(os.path.basename(path), " ".join(str(int(v)) for v in read(path)))
)";

// A 2x2x1 label map with the value on one diagonal and 0 on the other. labelNamesIn() reads the
// voxel at (1, 0), so that voxel has to keep the value.
std::unique_ptr<SharedImageSet> labelMap(std::uint8_t value)
{
    return IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}, {0, value, value, 0}), Data::Modality::Label);
}

PixelwiseLabelType label(char const* name, std::uint8_t value)
{
    PixelwiseLabelType type;
    type.name = name;
    type.value = value;
    type.color = Eigen::Vector4d(1.0, 0.5, 0.0, 1.0);
    return type;
}

// The match is on the exact name. The result is a const reference, so a test that needs a changed
// format takes a copy first.
IO::OutputFormat const& formatNamed(QString const& name)
{
    auto const& table = IO::outputFormats();
    auto const found = std::find_if(table.begin(), table.end(), [&](IO::OutputFormat const& format) { return format.name == name; });
    EXPECT_NE(found, table.end()) << name.toStdString();
    return *found;
}

/// The label names of each image set of a container file, by set.
std::vector<std::string> labelNamesIn(QString const& path)
{
    auto loaded = OmbrelixFile(path.toStdString()).load(-1);
    std::vector<std::string> names;
    // A file that is absent or unreadable gives an empty list, which is what the cases with a
    // failing export compare against.
    if (!loaded)
        return names;
    for (SharedImageSet* images : loaded->dataListView().getImages())
    {
        auto const* labels = images->components().get<LabelDataComponent>();
        // The voxel at (1, 0) holds the value labelMap() was given, so the name found for it tells
        // which layer the set came from. A set without label data, or without an entry for that
        // value, gives "?", so it still counts in the comparison instead of dropping out.
        auto const config = labels ? labels->labelConfig(images->mem(0)->typed<std::uint8_t>()->getValue(1, 0)) : std::nullopt;
        names.push_back(config ? config->name : "?");
    }
    return names;
}

class SingleDatasetExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IoTest::registerProbeReaders();
        Log::addSink(m_capture);
    }
    // Takes back the sink added in SetUp, so that messages logged after the test no longer reach
    // it.
    void TearDown() override { Log::removeSink(m_capture); }

    QString path(QString const& name) const { return m_dir.path() + "/" + name; }

    // The messages logged at exactly the Error level, in the order they were captured; records of
    // other levels are passed over.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> messages;
        for (Log::Record const& record : m_capture->records())
            if (record.level == Log::Error)
                messages.push_back(record.message);
        return messages;
    }

    // GoogleTest builds a new fixture object for each test, so each has a folder of its own, which
    // is removed with the object.
    QTemporaryDir m_dir;
    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
};

TEST_F(SingleDatasetExportTest, ImageIsWrittenInEachOutputFormat)
{
    // The values run 3, 23, 43 up to 11 * 20 + 3 = 223: all different and within a byte. With
    // unequal sides of 4 and 3, swapped axes or a flipped row would change the sequence.
    std::vector<std::uint8_t> values(12);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::uint8_t(i * 20 + 3);
    auto const image = IoTest::set(IoTest::frame<std::uint8_t>({4, 3, 1}, values));

    std::string expected;
    for (std::uint8_t value : values)
        expected += (expected.empty() ? "" : " ") + std::to_string(value);
    // Files and expected lines grow in step, because the script prints one line per argument in
    // argument order. One Python run then checks all the formats together.
    QStringList independent;
    std::string expectedLines;
    for (IO::OutputFormat const& format : IO::outputFormats())
    {
        // The DICOM writer writes label maps only (see DicomWriterReferencesTheImage).
        if (format.ioAlgorithmId.rfind("DICOM.", 0) == 0)
            continue;
        SCOPED_TRACE(format.name.toStdString());
        QString const file = path("image." + format.extension);
        ASSERT_TRUE(IO::exportSharedImageSet(*image, format, file, nullptr));
        // The script has no branch for the container format, so this file is read with
        // OmbrelixFile and stays out of the Python list.
        if (format.extension == "oxf")
        {
            auto loaded = OmbrelixFile(file.toStdString()).load(-1);
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(IoTest::values<std::uint8_t>(*loaded->dataListView().getImages().front()->mem(0)), values);
            continue;
        }
        independent << file;
        expectedLines += QFileInfo(file).fileName().toStdString() + " " + expected + "\n";
    }
    // Pins how many formats reach the script. A format added to the table needs a reader branch
    // there and a new count here; an extension the script doesn't know raises an error and fails
    // the run.
    EXPECT_EQ(independent.size(), 6);
    TestSupport::ProcessResult const result = TestSupport::runPython(independentReader, independent);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, expectedLines);

    // A writer that takes one image set refuses several.
    auto const other = labelMap(2);
    EXPECT_FALSE(IO::exportLabelmapLayers({image.get(), other.get()}, nullptr, formatNamed("NIFTI"), path("two.nii"), nullptr));
    EXPECT_FALSE(QFileInfo::exists(path("two.nii")));
}

TEST_F(SingleDatasetExportTest, DicomWriterReferencesTheImageAndWritesOnlyTheLabelledSlices)
{
    QString const folder = path("dicom");
    ASSERT_TRUE(QDir().mkpath(folder));
    QString const fixtures = TestSupport::sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py";
    TestSupport::ProcessResult written = TestSupport::runProcess("/usr/bin/python3", {fixtures, "series", folder});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    QByteArray const output = QByteArray::fromStdString(written.output).trimmed();
    // Only the last line of the output is parsed, so anything printed before the JSON is ignored.
    // With a single line lastIndexOf gives -1, and mid(0) takes the whole output.
    QJsonObject const ct = QJsonDocument::fromJson(output.mid(output.lastIndexOf('\n') + 1)).object().value("series").toArray().at(0).toObject();
    std::string const series = ct.value("series").toString().toStdString();

    DataSource source;
    source.loader = "IOTEST.Dicom";
    source.loaderOptions.setParam("seriesInstanceUID", series);
    Network::StaticAuthorizationProvider noAuthorization;
    auto const image = IO::loadSharedImageSet(Filesystem::Url(folder.toStdString()), source, noAuthorization, nullptr, nullptr);
    ASSERT_TRUE(image) << image.error();
    SharedImage const& frame = *(*image)->get(0);
    // The label grid takes the dimensions, spacing and matrix of the image's first frame, so both
    // cover the same voxels in space.
    auto labels = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, frame.descriptor().dimensions()));
    labels->setSpacing(frame.descriptor().spacing(), true);
    labels->setValue(1, 3, 4, 5);
    SharedImageSet labelMap;
    labelMap.setModality(Data::Modality::Label);
    labelMap.add(std::move(labels), frame.matrix());

    // A copy, since the algorithm id is changed below to the one the series was loaded with; the
    // shared table stays as it is.
    IO::OutputFormat dicom = formatNamed("DICOM File");
    dicom.ioAlgorithmId = "IOTEST.Dicom";
    QString const file = path("labels.dcm");
    ASSERT_TRUE(IO::exportLabelmapLayers({&labelMap}, image->get(), dicom, file, nullptr));

    TestSupport::ProcessResult const read = TestSupport::runProcess("/usr/bin/python3", {fixtures, "segmentation", file});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    QJsonObject const segmentation = QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object();
    QJsonArray const referenced = segmentation.value("referencedSeries").toArray();
    ASSERT_EQ(referenced.size(), 1);
    EXPECT_EQ(referenced.at(0).toObject().value("series").toString().toStdString(), series);
    // A frame only where a segment holds voxels: the one labelled voxel's slice.
    EXPECT_EQ(segmentation.value("frames").toArray().size(), 1);
}

TEST_F(SingleDatasetExportTest, DatasetExportWritesItsLayersOrReportsWhyNot)
{
    // Each layer has its own label name and value, so the names read back show which layers were
    // written and in what order.
    PixelwiseLayer const organs("Organs", "", {label("Liver", 1)});
    PixelwiseLayer const vessels("Vessels", "", {label("Aorta", 2)});
    PixelwiseLayer const tumours("Tumours", "", {label("Lesion", 3)});
    using Loaded = Utils::Expected<std::unique_ptr<SharedImageSet>>;
    auto present = [](std::uint8_t value) { return [value]() -> Loaded { return labelMap(value); }; };
    // An empty layer is a successful load of a null pointer, unlike broken, which returns an
    // error. Empty layers are skipped, while one error stops the whole export even if the other
    // layers load.
    auto empty = []() -> Loaded { return std::unique_ptr<SharedImageSet>(); };
    auto broken = []() -> Loaded { return Utils::makeUnexpected(std::string("disk gone")); };
    auto image = [] { return IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}, {9, 9, 9, 9})); };

    struct Case
    {
        char const* what;
        bool imageLoads;
        std::vector<std::function<Loaded()>> layers;
        bool allLayers;
        std::optional<std::size_t> active;
        // The label names expected in the file, in order. An empty list also means that the export
        // has to return false and leave no file.
        std::vector<std::string> written;
        std::vector<std::string> errors;
    };
    // With allLayers set, the active index plays no part: the first case has 1 active and still
    // expects Liver and Lesion. Without it, index 1 picks only the second layer, hence Aorta.
    std::vector<Case> const cases{
        {"all layers, one empty", true, {present(1), empty, present(3)}, true, 1, {"Liver", "Lesion"}, {}},
        {"active layer", true, {present(1), present(2), present(3)}, false, 1, {"Aorta"}, {}},
        {"a layer fails to load", true, {present(1), broken, present(3)}, true, 0, {},
         {"Could not load the label map of layer 'Vessels' for export: disk gone"}},
        {"only empty layers", true, {empty, empty, empty}, true, 0, {}, {"The dataset only contains empty layers which cannot be exported."}},
        {"no active layer", true, {present(1), present(2), present(3)}, false, std::nullopt, {},
         {"The dataset only contains empty layers which cannot be exported."}},
        {"image fails to load", false, {present(1), present(2), present(3)}, true, 0, {}, {"Could not load dataset for export."}},
    };
    std::vector<PixelwiseLayer const*> const definitions{&organs, &vessels, &tumours};
    for (std::size_t index = 0; index < cases.size(); ++index)
    {
        Case const& test = cases[index];
        SCOPED_TRACE(test.what);
        // The sink lives through the whole loop, so it is emptied here to keep the errors of
        // earlier cases out of the comparison.
        m_capture->clear();
        IO::ExportableDataset dataset;
        // The image loader has no error text to return; a null pointer is how it tells of a
        // failure.
        dataset.loadImage = test.imageLoads ? std::function<std::unique_ptr<SharedImageSet>()>(image) : [] { return std::unique_ptr<SharedImageSet>(); };
        for (std::size_t layer = 0; layer < definitions.size(); ++layer)
            dataset.layers.push_back({definitions[layer], test.layers[layer]});
        dataset.activeLayer = test.active;

        // A file name for each case, so that a file written by an earlier case can't pass for the
        // result of this one.
        QString const file = path(QString("dataset%1.oxf").arg(index));
        bool const exported = IO::exportLabelmapLayers(dataset, test.allLayers, formatNamed("Ombrelix File"), file, nullptr);
        EXPECT_EQ(exported, !test.written.empty());
        EXPECT_EQ(QFileInfo::exists(file), exported);
        EXPECT_EQ(labelNamesIn(file), test.written);
        EXPECT_EQ(errors(), test.errors);
    }
}

}    // namespace
