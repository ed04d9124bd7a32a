// Experiments on the demo project with the live Python bridge, a workspace of platform algorithms and the toy
// TorchScript model; the stored results and the project file are read back by the independent readers.

#include "app/DemoProject.h"
#include "database/ExperimentRunner.h"
#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Progress.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/SegAlgorithmRegistration.h"
#include "tests/python/live/LivePython.h"
#include "tests/sdk/ml/ToyModels.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/RecordedDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using Experiment = Experiments::Experiment;

/// Per result: the mean Dice of the organ labels 1 and 2 over its frames, computed by numpy from the .oxf files; and
/// with "threshold" whether the result is numpy's threshold of the image, else whether it has the image's shape.
char const* const independentScores = R"(import json, sys
import numpy
sys.path.insert(0, sys.argv[1])
from oxf_reader import read_oxf
answers = []
for result_path, manual_path, image_path, threshold in json.loads(sys.argv[2]):
    result, image = read_oxf(result_path), read_oxf(image_path)
    manual = read_oxf(manual_path) if manual_path else [numpy.zeros_like(frame) for frame in result]
    scores = []
    for r, m in zip(result, manual):
        for value in (1, 2):
            a, b = (m == value).sum(), (r == value).sum()
            scores.append(1.0 if a + b == 0 else 2.0 * ((m == value) & (r == value)).sum() / (a + b))
    if threshold:
        fits = all(numpy.array_equal(r[..., 0], numpy.where(i[..., 0] > 130, 2, numpy.where((i[..., 0] > 50) & (i[..., 0] <= 80), 1, 0)))
                   for r, i in zip(result, image))
    else:
        fits = [r.shape for r in result] == [i.shape for i in image]
    answers.append([float(numpy.mean(scores)), bool(fits)])
print(json.dumps(answers))
)";

// Gives each test its own demo project in a temporary folder. A test writes a method file, runs it
// on all datasets with run(), and passes the experiment to independentlyChecked(), which has numpy
// compute the same scores from the files on disk. The C++ scoring is thus never compared with
// itself.
class ExperimentRunLiveTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Registered once for the suite, before a project is opened or a workspace names its
        // algorithms.
        IO::registerIoAlgorithms();
        Seg::registerSegAlgorithms();
    }

    void SetUp() override
    {
        // Comparing with the empty text, rather than testing a flag, prints the reason when Python
        // could not be started.
        ASSERT_EQ(TestSupport::LivePython::get().failure, "");
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path() + "/demo";
        ASSERT_TRUE(Dadoru::createDemoProject(m_folder));
        // Loaded back from the folder, so the runs work on a project as read from disk and not on
        // what the creation left in memory.
        m_project = Project::loadLocalProject(m_folder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder)).project, false);
        // Plain pointers to descriptors that the project owns. Their order matters later, as
        // results are matched to datasets by index.
        for (auto const& descriptor : m_project->descriptors)
            m_datasets.push_back(descriptor.get());
    }

    QString write(QString const& name, QByteArray const& content) const
    {
        QString const path = m_dir.path() + "/methods/" + name;
        // An EXPECT, since the fatal ASSERT forms cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(TestSupport::writeFile(path, content));
        return path;
    }

    /// Runs the method on every dataset, scored against the organ layer; the run must succeed without a message.
    Experiment const* run(QString const& name, QString const& path)
    {
        // Must exist before the run, so that a message is recorded instead of waiting for a user.
        TestSupport::RecordedDialogs dialogs;
        bool const added = ExperimentRunner(*m_project).runExperiment(name, path, m_datasets, 0, nullptr);
        EXPECT_TRUE(added) << (dialogs.seen().empty() ? std::string() : dialogs.seen()[0].toStdString());
        EXPECT_TRUE(dialogs.seen().empty());
        // A new experiment is appended, so the last one is the one just run. The project keeps
        // ownership; null tells the caller that nothing was added.
        return added ? m_project->experiments->at(m_project->experiments->count() - 1) : nullptr;
    }

    /// numpy's score and check of each result of the experiment, in result order.
    QJsonArray independentlyChecked(Experiment const& experiment, bool threshold) const
    {
        // One entry per result: result file, manual file, image file and the threshold flag, in
        // the order in which the Python loop unpacks them.
        QJsonArray files;
        for (Experiment::Result const& result : experiment.results)
        {
            DataDescriptor::PixelwiseData const& manual = *result.descriptor->pixelwise(0);
            // A dataset without a manual map passes an empty path, which the script turns into an
            // all-zero map. A label missing from both maps then scores 1, and one that only the
            // result contains scores 0.
            files.append(QJsonArray{m_project->experiments->experimentResultPath(experiment, *result.descriptor),
                                    QFileInfo::exists(manual.dataPath()) ? manual.dataPath() : QString(),
                                    QString::fromStdString(result.descriptor->absoluteDataSourcePath().toLocalFile()), threshold});
        }
        // The first argument is the folder from which the script imports its file reader, the
        // second the list as JSON.
        TestSupport::ProcessResult const checked = TestSupport::runPython(
            independentScores, {TestSupport::sourceDir() + "/tests/support", QJsonDocument(files).toJson(QJsonDocument::Compact)});
        // If the script fails, its output is no JSON array, the returned array is empty and the
        // caller's size check stops the test.
        EXPECT_EQ(checked.exitCode, 0) << checked.output;
        return QJsonDocument::fromJson(QByteArray::fromStdString(checked.output)).array();
    }

    // Declared before the project, hence destroyed after it: the folder is still there while the
    // project closes.
    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<Project> m_project;
    std::vector<DataDescriptor*> m_datasets;
};

TEST_F(ExperimentRunLiveTest, ScriptWorkspaceAndModelRunsScoreLikeNumpy)
{
    // Gives 1 above 50 up to and including 80, 2 above 130, else 0: pixels of 60, 80, 100, 130 and
    // 200 become 1, 1, 0, 0 and 2. The limits must stay equal to those in independentScores, which
    // repeats the rule. The assertion inside makes the run fail if the labels or the project
    // folder do not arrive.
    QString const script = write("threshold.py", "import numpy\n"
                                                 "def process(image, labels, info):\n"
                                                 "    assert labels.shape == image.shape[:4] and info['projectDir'], (labels.shape, info)\n"
                                                 "    out = numpy.zeros(image.shape[:4], numpy.uint8)\n"
                                                 "    out[(image > 50) & (image <= 80)] = 1\n"
                                                 "    out[image > 130] = 2\n"
                                                 "    return out\n");
    // The kidney of the manual labels becomes liver.
    QString const workspace = write("merge.oxw", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<propertyfile version=\"1\">\n"
                                                 "<param name=\"workspaceVersion\" kind=\"int\">10</param>\n"
                                                 "<property name=\"Algorithms\">\n<property name=\"Seg.ReplaceValues\">\n"
                                                 "<param name=\"inputUids\" kind=\"string\">label</param>\n"
                                                 "<param name=\"oldValues\" kind=\"int[]\">2</param>\n"
                                                 "<param name=\"newValues\" kind=\"int[]\">1</param>\n"
                                                 "</property>\n</property>\n</propertyfile>\n");
    auto const& toys = TestSupport::ToyModels::get();
    ASSERT_TRUE(toys.ok()) << toys.output();
    // Placed beside the YAML file, which names the model without a folder.
    ASSERT_TRUE(QFile::copy(toys.path("toy.pt"), m_dir.path() + "/methods/toy.pt"));
    QString const model = write("toy.yaml", "Engine: torch\nModelFile: toy.pt\nNames:\n  Prediction: [liver, kidney]\n");

    struct Method
    {
        QString name;
        QString path;
        bool threshold;
    };
    // Only the script has an output that numpy can predict from the image, so the other two are
    // checked for shape alone. The order fixes the indices used below: the merge is experiment 1.
    for (Method const& method : {Method{"threshold", script, true}, Method{"merge", workspace, false}, Method{"toy model", model, false}})
    {
        SCOPED_TRACE(method.name.toStdString());
        Experiment const* experiment = run(method.name, method.path);
        // Fatal, because the pointer is dereferenced next; the size checks likewise guard the
        // indexing in the loop.
        ASSERT_NE(experiment, nullptr);
        ASSERT_EQ(experiment->results.size(), m_datasets.size());
        QJsonArray const checked = independentlyChecked(*experiment, method.threshold);
        ASSERT_EQ(checked.size(), int(m_datasets.size()));
        for (std::size_t i = 0; i < m_datasets.size(); ++i)
        {
            SCOPED_TRACE(m_datasets[i]->name.toStdString());
            EXPECT_EQ(experiment->results[i].descriptor, m_datasets[i]);
            // Both sides take the mean of the Dice values of labels 1 and 2 over all frames. The
            // tolerance leaves room only for rounding, for instance from adding in another order.
            EXPECT_NEAR(experiment->results[i].accuracy, checked[int(i)].toArray()[0].toDouble(), 1e-12);
            EXPECT_TRUE(checked[int(i)].toArray()[1].toBool());
        }
        // The runner must keep a copy of the method file with the experiment. The folder path ends
        // with a separator, as the name is appended directly.
        EXPECT_TRUE(QFileInfo::exists(m_project->experiments->experimentDir(*experiment) + QFileInfo(method.path).fileName()));
        // Kept to be looked at: the result thumbnail of the first 3D dataset.
        QDir().mkpath("experiment-thumbnails");
        // QFile::copy does not overwrite, so a picture from an earlier run has to go first.
        QFile::remove("experiment-thumbnails/" + method.name + ".png");
        QFile::copy(m_project->experiments->experimentResultThumbnailPath(*experiment, *m_datasets[2]), "experiment-thumbnails/" + method.name + ".png");
    }
    // Checked after all three runs: no temporary folder may remain in the project.
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/temp"));
    // The workspace kept the liver and merged the kidney into it: the kidney scores 0 wherever the manual map has one.
    EXPECT_LT(m_project->experiments->at(1)->results[0].accuracy, 1.0);

    // The project file with the experiments, as an independent reader sees it.
    ProjectHelpers::ProjectDB db;
    // Collects the project's current state, experiments included, into the database that is then
    // written to the folder; the reader below sees only the file.
    m_project->configuration(&db.project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, db));
    QFile reader(TestSupport::sourceDir() + "/tests/model/read_project_xml.py");
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    TestSupport::ProcessResult const read = TestSupport::runPython(reader.readAll().toStdString(), {m_folder});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    QJsonArray const stored = QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object()["experiments"].toArray();
    // One experiment per method, in the order of the runs; fatal because the loop indexes up to 2.
    ASSERT_EQ(stored.size(), 3);
    for (int e = 0; e < 3; ++e)
    {
        Experiment const& experiment = *m_project->experiments->at(std::size_t(e));
        QJsonObject const group = stored[e].toObject();
        EXPECT_EQ(group["name"].toString(), experiment.name);
        EXPECT_EQ(group["scriptName"].toString(), experiment.scriptName);
        EXPECT_EQ(group["layerId"].toString(), "DemoOrgans01");
        // JSON numbers are read as doubles, so the stored date is compared in that type.
        EXPECT_EQ(group["date"].toDouble(), double(experiment.date));
        QJsonArray const results = group["results"].toArray();
        ASSERT_EQ(results.size(), int(experiment.results.size()));
        for (int r = 0; r < results.size(); ++r)
        {
            // Each stored result is a pair of dataset id and accuracy, in the order of the results
            // in memory.
            EXPECT_EQ(results[r].toArray()[0].toString(), experiment.results[std::size_t(r)].descriptor->id);
            // Compared exactly, unlike the numpy scores: the accuracy must pass through the text
            // of the project file without losing a digit.
            EXPECT_EQ(results[r].toArray()[1].toDouble(), experiment.results[std::size_t(r)].accuracy);
        }
    }
}

}    // namespace
}    // namespace Ombrelix
