#include "tests/plugin/HostProjectFixture.h"

#include "app/QuickAnnotationProject.h"
#include "app/QuickAnnotationSession.h"
#include "app/RezudediDeruvu.h"
#include "files/ImportEntry.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "plugin/ProjectWrapper.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/io/ImportTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>

#include <map>

namespace Ombrelix::PluginTest {
namespace {

using namespace TestSupport;

constexpr char const* organsJson = R"({"name": "Organs", "layers": [
    {"id": 21, "type": 0, "name": "Organs", "dadoru": [{"id": 1, "name": "Liver", "color": "#ff0000", "value": 1},
                                                       {"id": 2, "name": "Spleen", "color": "#00ff00", "value": 2},
                                                       {"id": 3, "name": "Left Kidney", "color": "#0000ff", "value": 3},
                                                       {"id": 4, "name": "Pancreas", "color": "#ffff00", "value": 4}]}],
    "tags": []})";

/// The one label-map layer of every road's project: "Organs" with Liver 1, Spleen 2, Left Kidney 3 and Pancreas 4.
Project::PixelwiseLayers organsLayer()
{
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "OrgansLayer01",
                                                      std::vector{label(1, "Liver", 1, {1, 0, 0, 1}), label(2, "Spleen", 2, {0, 1, 0, 1}),
                                                                  label(3, "Left Kidney", 3, {0, 0, 1, 1}), label(4, "Pancreas", 4, {1, 1, 0, 1})}));
    return layers;
}

/// What a road made of a segmentation: the voxels its dataset's layer stores, the notes it gave (without the
/// road's own prefix), or the sentence with which it refused the segmentation and the whole text it showed.
struct Outcome
{
    std::vector<std::uint8_t> stored;
    std::vector<std::string> notes;
    std::string refusal;
    std::string shown;
};

/// The sentence after the first occurrence of `prefix` (the road's frame around it; all of the text without one),
/// without the full stop that some roads end their messages with.
std::string after(std::string const& text, std::string const& prefix)
{
    std::size_t const at = text.find(prefix);
    std::string sentence = at == std::string::npos ? text : text.substr(at + prefix.size());
    if (!sentence.empty() && sentence.back() == '.')
        sentence.pop_back();
    return sentence;
}

/// A DICOM segmentation, written by another program or by this one, taken through the four roads that put a
/// segmentation into a dataset's layer: the DICOM tab (the series and the segmentation imported together), a data
/// list (the segmentation on the series' line), quick annotation with a configuration (`annotate IMAGE LABELS -p
/// CONFIG`), and the host plug-in's label map of an added image.
class LabelMapRoadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Dadoru::RezudediDeruvu::registerGlobals();
        QtHelpers::setDialogAnswerer([this](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
            if (request.kind == QtHelpers::DialogRequest::Kind::MessageBox)
                m_boxes.push_back(request);
            QtHelpers::DialogAnswer answer;
            answer.code = QMessageBox::Ok;
            return answer;
        });
        auto const stacks = fixture({"tilted", m_dir.path()});
        m_series = stacks["rotated"].toObject()["folder"].toString();
    }
    void TearDown() override { QtHelpers::setDialogAnswerer({}); }

    QJsonObject fixture(QStringList const& arguments)
    {
        auto const result = runProcess("/usr/bin/python3", QStringList{sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py"} + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return QJsonDocument::fromJson(QByteArray::fromStdString(result.output).trimmed().split('\n').last()).object();
    }

    /// A folder of its own for the next file.
    QString ownFolder()
    {
        QString const folder = m_dir.filePath(QString("item-%1").arg(++m_items));
        QDir().mkpath(folder);
        return folder;
    }

    QString seriesUid() const
    {
        return QString::fromStdString(
            runProcess("/usr/bin/python3", {"-c", "import os, pydicom, sys; f = sys.argv[1]; print(pydicom.dcmread(os.path.join(f, sorted(os.listdir(f))[0])).SeriesInstanceUID)", m_series})
                .output)
            .trimmed();
    }

    static QString seriesOf(QString const& file)
    {
        return QString::fromStdString(runProcess("/usr/bin/python3", {"-c", "import pydicom, sys; print(pydicom.dcmread(sys.argv[1]).SeriesInstanceUID)", file}).output)
            .trimmed();
    }

    std::unique_ptr<Project> project(QString const& name)
    {
        Project::Settings settings = localSettings(m_dir.path() + "/" + name);
        settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise};
        return Project::createNewLocalProject(settings, organsLayer(), {});
    }

    static std::vector<std::uint8_t> storedOf(DataDescriptor const& descriptor)
    {
        auto stored = descriptor.pixelwise(0)->loadLabelMap(nullptr);
        return stored && *stored ? values<std::uint8_t>(*(*stored)->mem(0)) : std::vector<std::uint8_t>();
    }

    Outcome throughDicomTab(QString const& segmentation)
    {
        std::unique_ptr<Project> tab = project(QString("tab-%1").arg(++m_items));
        Import::Entry const segmentationEntry = IoTest::dicomSeriesEntry(QFileInfo(segmentation).path(), seriesOf(segmentation));
        Project::ImportResult const result =
            tab->import({IoTest::dicomSeriesEntry(m_series, seriesUid()), segmentationEntry}, false, Project::AllPixelwiseLayers, nullptr);
        Outcome outcome;
        EXPECT_EQ(tab->descriptors.size(), 1u);
        if (!result.errors.empty())
        {
            outcome.shown = result.errors.front();
            outcome.refusal = after(outcome.shown, "Failed to import layers for entry: " + segmentationEntry.path.toStdString() + ". ");
        }
        for (std::string const& note : result.notes)
            outcome.notes.push_back(after(note, "The label map of " + segmentationEntry.path.toStdString() + ": "));
        if (!tab->descriptors.empty())
            outcome.stored = storedOf(*tab->descriptors.front());
        return outcome;
    }

    Outcome throughDataList(QString const& segmentation)
    {
        std::unique_ptr<Project> listed = project(QString("list-%1").arg(++m_items));
        Import::Entry line = IoTest::dicomSeriesEntry(m_series, seriesUid());
        line.labelMapPath = segmentation;
        Project::ImportResult const result = listed->import({line}, false, Project::AllPixelwiseLayers, nullptr);
        Outcome outcome;
        std::string const prefix = "The label map " + segmentation.toStdString();
        if (!result.errors.empty())
        {
            outcome.shown = result.errors.front();
            outcome.refusal = after(outcome.shown, prefix + " is not imported: ");
        }
        for (std::string const& note : result.notes)
            outcome.notes.push_back(after(note, prefix + ": "));
        if (!listed->descriptors.empty())
            outcome.stored = storedOf(*listed->descriptors.front());
        return outcome;
    }

    Outcome throughQuickAnnotation(QString const& segmentation, QString const& saveTo = {})
    {
        std::unique_ptr<Project> quick = Dadoru::QuickAnnotation::createProject(std::string(organsJson));
        Dadoru::QuickAnnotationSession session(*quick, nullptr);
        m_boxes.clear();
        Outcome outcome;
        if (!session.loadFromPath(m_series, segmentation))
        {
            ADD_FAILURE() << "quick annotation loaded nothing: " << (m_boxes.empty() ? std::string() : m_boxes.back().text.toStdString());
            return outcome;
        }
        for (QtHelpers::DialogRequest const& box : m_boxes)
        {
            if (box.title == "Warning")
            {
                outcome.shown = box.text.toStdString();
                outcome.refusal = after(outcome.shown, "Could not load segmentation from " + segmentation.toStdString() + ": ");
                continue;
            }
            for (QString const& note : box.text.split('\n'))
                outcome.notes.push_back(note.left(note.size() - 1).toStdString());
        }
        if (outcome.refusal.empty())
            outcome.stored = values<std::uint8_t>(*quick->currentDataSet->pixelwise()->labelMap->mem(0));
        if (!saveTo.isEmpty())
        {
            session.setSaveUrl(Filesystem::Url(Filesystem::Path(saveTo.toStdString())));
            EXPECT_TRUE(session.save());
        }
        return outcome;
    }

    Outcome throughHostPlugin(QString const& segmentation)
    {
        // The host's project on disk, its image and the label map as the host's DICOM loader hands them over.
        QString const folder = m_dir.path() + QString("/host-%1").arg(++m_items);
        {
            ProjectHelpers::ProjectDB db;
            project(QString("host-template-%1").arg(m_items))->configuration(&db.project);
            EXPECT_TRUE(ProjectHelpers::writeProjectDB(folder, std::move(db)));
        }
        auto images = Import::loadEntryAsImage(IoTest::dicomSeriesEntry(m_series, seriesUid()), nullptr, nullptr);
        auto labelMaps = Import::loadEntryAsImage(IoTest::dicomSeriesEntry(QFileInfo(segmentation).path(), seriesOf(segmentation)), nullptr, nullptr);
        Outcome outcome;
        if (!images || images->empty() || !labelMaps || labelMaps->empty())
        {
            ADD_FAILURE() << "the host could not read the series or the segmentation";
            return outcome;
        }
        SharedImageSet& image = *images->front();
        image.setName("scan");
        image.properties().setParam("filename", m_series.toStdString());
        Dadoru::ProjectWrapper wrapper;
        wrapper.copyData = true;
        EXPECT_TRUE(wrapper.load(folder.toStdString()));
        LogLines log;
        DataDescriptor* added = wrapper.addData(image, labelMaps->front().get(), {}, {});
        std::string const what = "The label map of scan";
        for (std::string const& error : log.of(Log::Error, "Dadoru.ProjectWrapper"))
        {
            outcome.shown = error;
            outcome.refusal = after(error, what + " cannot be imported: ");
        }
        for (std::string const& note : log.of(Log::Warning, "Dadoru.ProjectWrapper"))
            outcome.notes.push_back(after(note, what + ": "));
        if (added)
            outcome.stored = storedOf(*added);
        return outcome;
    }

    /// The voxels that the fixture's boxes cover on the series' grid (16 x 16 x 12, slices in the order of their
    /// positions), each segment painted with its value in `order`, the later over the earlier.
    static std::vector<std::uint8_t> expected(QJsonObject const& written, std::vector<std::pair<QString, std::uint8_t>> const& order)
    {
        int const columns = 16, rows = 16, slices = 12;
        std::vector<std::uint8_t> voxels(std::size_t(columns * rows * slices), 0);
        for (auto const& [segment, value] : order)
            for (QJsonValue const& entry : written["frames"].toArray())
            {
                QJsonObject const box = entry.toObject();
                if (box["segment"].toString() != segment)
                    continue;
                for (int y = box["rows"].toArray()[0].toInt(); y < std::min(box["rows"].toArray()[1].toInt(), rows); ++y)
                    for (int x = box["columns"].toArray()[0].toInt(); x < std::min(box["columns"].toArray()[1].toInt(), columns); ++x)
                        voxels[std::size_t((box["slice"].toInt() * rows + y) * columns + x)] = value;
            }
        return voxels;
    }

    QTemporaryDir m_dir;
    QString m_series;
    std::vector<QtHelpers::DialogRequest> m_boxes;
    int m_items = 0;
};

/// Each road stores the same voxels under the same labels and names the same notes, or refuses the segmentation
/// with the same sentence, the road naming the file as it was given. Before, the data list refused every
/// segmentation without a frame on every slice (this application's own among them) as "incompatible with data",
/// the DICOM tab gave the voxels that Liver and Left Kidney share to Liver while quick annotation, the data list and
/// the host gave them to Left Kidney, the DICOM tab left the segment Heart out without a word, and a segmentation
/// of another patient under the series' identifiers was written into the dataset on every road.
TEST_F(LabelMapRoadsTest, EveryRoadPlacesASegmentationByOneRuleOrRefusesItInOneSentence)
{
    struct Case
    {
        char const* what;
        QString path;
        std::vector<std::uint8_t> stored;
        std::vector<std::string> notes;
        std::string refusal;
    };
    std::vector<Case> cases;
    {
        // Spleen overlaps Liver, Liver overlaps Left Kidney: split into maps in which none overlaps, Spleen and Left
        // Kidney share the first, Liver is written over them from the second.
        QString const path = ownFolder() + "/chain.dcm";
        QJsonObject const written = fixture({"chain-segmentation", m_series, path, "3,5", "Spleen,Liver,Left Kidney"});
        cases.push_back({"a chain of three overlapping segments", path, expected(written, {{"Spleen", 2}, {"Left Kidney", 3}, {"Liver", 1}}),
                         {"Spleen and Liver overlap in 48 voxels; the layer \"Organs\" holds one label a voxel, so Liver holds them there",
                          "Left Kidney and Liver overlap in 42 voxels; the layer \"Organs\" holds one label a voxel, so Liver holds them there"},
                         ""});
    }
    {
        QString const path = ownFolder() + "/unnamed.dcm";
        QJsonObject const written = fixture({"sparse-segmentation", m_series, path, "3,9", "Liver,Heart"});
        cases.push_back({"a segment no label is named like", path, expected(written, {{"Liver", 1}}),
                         {"No label of the layer \"Organs\" is named \"Heart\": the segment is left out (96 voxels)"}, ""});
    }
    QJsonObject sparse;
    QString const sparsePath = ownFolder() + "/sparse.dcm";
    {
        sparse = fixture({"sparse-segmentation", m_series, sparsePath, "1,2,3,4,6", "Spleen"});
        cases.push_back({"frames on five of twelve slices", sparsePath, expected(sparse, {{"Spleen", 2}}), {}, ""});
    }
    {
        // This application's own segmentation: quick annotation's save of the sparse one.
        QString const path = ownFolder() + "/own.dcm";
        Outcome const saved = throughQuickAnnotation(sparsePath, path);
        ASSERT_TRUE(QFileInfo::exists(path));
        if (hasProgram("dciodvfy"))
        {
            auto const check = runProcess("dciodvfy", {path});
            EXPECT_EQ(check.output.find("Error"), std::string::npos) << check.output;
        }
        cases.push_back({"this application's own segmentation", path, saved.stored, {}, ""});
    }
    {
        QString const path = ownFolder() + "/other-patient.dcm";
        fixture({"other-patient-segmentation", m_series, path, "3,9", "Liver", "Other^Patient", "PID-9999"});
        cases.push_back({"a segmentation of another patient under the series' identifiers", path, {}, {},
                         "The segmentation is of the patient Other^Patient (ID PID-9999), the dataset of Müller^Jörg (ID PID-0042)"});
    }

    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::map<std::string, Outcome> const roads{{"the DICOM tab", throughDicomTab(c.path)},
                                                   {"a data list", throughDataList(c.path)},
                                                   {"quick annotation", throughQuickAnnotation(c.path)},
                                                   {"the host plug-in", throughHostPlugin(c.path)}};
        for (auto const& [road, outcome] : roads)
        {
            SCOPED_TRACE(road);
            EXPECT_EQ(outcome.refusal, c.refusal) << outcome.shown;
            if (!c.refusal.empty())
            {
                // The road names the file, or the DICOM tab its folder, as it was given (the host hands over no file,
                // only its image's name).
                if (road != "the host plug-in")
                {
                    EXPECT_NE(outcome.shown.find(QFileInfo(c.path).path().toStdString()), std::string::npos) << outcome.shown;
                }
                continue;
            }
            EXPECT_EQ(outcome.notes, c.notes);
            if (outcome.stored.size() != c.stored.size())
            {
                ADD_FAILURE() << "stored " << outcome.stored.size() << " voxels, not " << c.stored.size();
                continue;
            }
            std::size_t differences = 0;
            for (std::size_t index = 0; index < c.stored.size(); ++index)
                differences += outcome.stored[index] != c.stored[index];
            EXPECT_EQ(differences, 0u);
        }
    }
}

}    // namespace
}    // namespace Ombrelix::PluginTest
