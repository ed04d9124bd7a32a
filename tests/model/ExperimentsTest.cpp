/*
 * Exercises the experiment list of a project on a real temporary folder: storing and rereading it,
 * choosing names, removing experiments or datasets together with their files, and judging whether
 * results are current. The fixture creates a project with two datasets, and the tests put
 * experiments straight into the list, without passing their names through uniqueName. Results
 * refer to datasets by pointer in memory and by identifier in the stored form, so rereading needs
 * a project that holds the same datasets. Signals are recorded in vectors to check their order and
 * number.
 */
#include "CapturedLog.h"
#include "ProjectFolderFixture.h"
#include "ScopedLogLevel.h"

#include "model/Experiments.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace Ombrelix {
namespace {

using namespace ProjectFolderFixture;
using Experiment = Experiments::Experiment;

// Gives each test a fresh project with the datasets A1 and B2. The raw descriptor pointers do not
// own anything; they point into the project held by m_folder.
class ExperimentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with null
        // members.
        ASSERT_TRUE(m_dir.isValid());
        m_folder = std::make_unique<ProjectFolder>(m_dir.path() + "/project");
        m_first = &m_folder->addOwned("A1", "first");
        m_second = &m_folder->addOwned("B2", "second");
    }

    Project& project() { return m_folder->project(); }
    Experiments& experiments() { return *project().experiments; }

    /// An experiment on the organ layer with a result for each given dataset, added to the list.
    Experiment* add(QString const& name, std::vector<Experiment::Result> results = {})
    {
        auto experiment = std::make_unique<Experiment>();
        experiment->name = name;
        experiment->date = 1700000000123;
        experiment->layerId = "OrgansLayer01";
        experiment->scriptName = "seg.py";
        experiment->results = std::move(results);
        // The list takes ownership. The returned pointer may be used only as long as the list
        // keeps the experiment.
        return experiments().addExperiment(std::move(experiment));
    }

    Properties stored()
    {
        Properties group("experiments");
        experiments().configuration(&group);
        return group;
    }

    // Declared before m_folder and therefore destroyed after it, so the project is gone before its
    // directory is deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<ProjectFolder> m_folder;
    DataDescriptor* m_first = nullptr;
    DataDescriptor* m_second = nullptr;
};

TEST_F(ExperimentsTest, WritesTheStoredFormAndReadsItBackExactly)
{
    // These values break under lossy storage: 0.1 + 0.2 is 0.30000000000000004 as a double and
    // needs 17 significant digits, and the largest 64-bit timestamp cannot pass through a double
    // unchanged. The datasets are listed in reverse so that the order of results is checked too.
    Experiment* run = add("run ä", {{m_second, 0.1 + 0.2, std::numeric_limits<std::uint64_t>::max()}, {m_first, -1.0, 0}});
    run->comment = "first try";
    add("empty");

    Properties const group = stored();

    // Subgroups are named by position, so "0" is the first experiment added and "1" the empty one.
    ASSERT_EQ(group.subProperties().size(), 2u);
    Properties const& first = *group.subProperties("0");
    std::vector<std::string> keys;
    for (Properties::Param const& param : first.params())
        keys.push_back(param.name);
    // Comparing vectors also fixes the order of the keys. The results do not appear because they
    // are a subgroup, not a parameter.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "comment", "date", "scriptName", "layerId"}));
    EXPECT_EQ(first.findParam("name")->value, "run ä");
    EXPECT_EQ(first.findParam("date")->value, "1700000000123");
    Properties const& results = *first.subProperties("results");
    ASSERT_EQ(results.subProperties().size(), 2u);
    keys.clear();
    for (Properties::Param const& param : results.subProperties("0")->params())
        keys.push_back(param.name);
    EXPECT_EQ(keys, (std::vector<std::string>{"identifier", "accuracy", "labelTimestamp"}));
    EXPECT_EQ(results.subProperties("0")->findParam("identifier")->value, "B2");
    // The reader rejects an experiment without this group, so leaving it out for an empty list
    // would make the project unreadable.
    ASSERT_NE(group.subProperties("1")->subProperties("results"), nullptr) << "written also when empty";

    // Built on the same project so that the identifiers resolve to the very descriptors compared
    // below.
    Experiments reread(project());
    reread.configure(&group);
    ASSERT_EQ(reread.count(), 2u);
    Experiment const& back = *reread.at(0);
    EXPECT_EQ(back.name, "run ä");
    EXPECT_EQ(back.comment, "first try");
    EXPECT_EQ(back.date, 1700000000123u);
    EXPECT_EQ(back.layerId, "OrgansLayer01");
    EXPECT_EQ(back.scriptName, "seg.py");
    ASSERT_EQ(back.results.size(), 2u);
    EXPECT_EQ(back.results[0].descriptor, m_second);
    EXPECT_EQ(back.results[0].accuracy, 0.1 + 0.2);
    EXPECT_EQ(back.results[0].labelTimestamp, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(back.results[1].descriptor, m_first);
    EXPECT_EQ(back.results[1].accuracy, -1.0);
    EXPECT_TRUE(reread.at(1)->results.empty());
}

// A failing configure must throw before it touches the current list. Each case removes one
// required key and expects the matching message.
TEST_F(ExperimentsTest, AStoredRecordLackingAKeyFailsAndKeepsTheList)
{
    add("kept", {{m_first, 0.5, 3}});
    Properties const good = stored();
    // Kept to compare addresses: an equal but newly built experiment would also mean that the list
    // had been replaced.
    Experiment const* before = experiments().at(0);

    struct Case
    {
        char const* key;
        bool inResult;
        std::string message;
    };
    for (Case const& c : {Case{"name", false, "Missing experiment name"}, Case{"date", false, "Missing experiment date"},
                          Case{"scriptName", false, "Missing script name"}, Case{"layerId", false, "Missing layer ID"},
                          Case{"results", false, "Missing resuts"}, Case{"identifier", true, "Missing result identifier"},
                          Case{"accuracy", true, "Missing result accuracy"}, Case{"labelTimestamp", true, "Missing result timestamp"}})
    {
        SCOPED_TRACE(c.key);
        // Every case starts from an intact copy, so exactly one entry is missing at a time.
        Properties broken = good;
        Properties& experiment = *broken.subProperties("0");
        // Three keys belong to a result and sit one level deeper. "results" itself is a group,
        // which is why it is taken out by withoutGroup and not by removeParam.
        if (c.inResult)
            experiment.subProperties("results")->subProperties("0")->removeParam(c.key);
        else if (std::string(c.key) == "results")
            experiment = TestSupport::withoutGroup(experiment, "results");
        else
            experiment.removeParam(c.key);

        EXPECT_EQ(TestSupport::runtimeErrorOf([&] { experiments().configure(&broken); }), c.message);
        ASSERT_EQ(experiments().count(), 1u);
        EXPECT_EQ(experiments().at(0), before);
    }

    // "comment" may be missing; a result naming no dataset is dropped with a warning.
    Properties lenient = good;
    lenient.subProperties("0")->removeParam("comment");
    lenient.subProperties("0")->subProperties("results")->subProperties("0")->setParam("identifier", std::string("gone"));
    ScopedLogLevel const warnings(Log::Warning);
    CapturedLog log;
    experiments().configure(&lenient);
    // Still one and not two: a successful configure replaces the list instead of appending to it.
    ASSERT_EQ(experiments().count(), 1u);
    EXPECT_EQ(experiments().at(0)->comment, "");
    EXPECT_TRUE(experiments().at(0)->results.empty());
    EXPECT_TRUE(log.contains(Log::Warning, "", "Experiment kept has a result of the unknown dataset gone, discarding it"));
}

TEST_F(ExperimentsTest, NewNamesAreSanitisedAndMadeUnique)
{
    // Occupies the names that the cases below collide with. The last one ends in twenty nines,
    // more than an unsigned 64-bit counter can hold.
    for (char const* name : {"run", "run_2", "x_05", "run_9", "n_99999999999999999999"})
        add(name);

    struct Case
    {
        QString requested;
        QString expected;
    };
    // Each forbidden character becomes one underscore, while a backslash stays. A taken name
    // counts up until it is free: "run" skips the existing "run_2" and gives "run_3". An existing
    // number is increased and not extended, so "x_05" gives "x_6" without the leading zero and
    // "run_9" gives "run_10". Free names such as "..x" pass unchanged, up to 200 characters.
    for (Case const& c : {Case{"a/b", "a_b"}, Case{"a:b", "a_b"}, Case{"a|b", "a_b"}, Case{"<>\"?*", "_____"}, Case{"a\\b", "a\\b"},
                          Case{"run", "run_3"}, Case{"x_05", "x_6"}, Case{"run_9", "run_10"}, Case{"fresh", "fresh"},
                          Case{"n_99999999999999999999", "n_100000000000000000000"}, Case{"..x", "..x"},
                          Case{QString(200, 'a'), QString(200, 'a')}})
    {
        SCOPED_TRACE(c.requested.toStdString());
        Utils::Expected<QString> const name = experiments().uniqueName(c.requested);
        ASSERT_TRUE(name) << name.error();
        EXPECT_EQ(*name, c.expected);
    }

    EXPECT_EQ(experiments().uniqueName("").error(), "") << "an empty name ends the run without a message";
    // The limit counts UTF-8 bytes, not characters: 101 times U+00E4 takes 202 bytes and is
    // refused, although 200 plain letters pass. Control characters are refused, not replaced by
    // underscores.
    for (QString const& refused : {QString("."), QString(".."), QString("a\tb"), QString("line\n"), QString(201, 'a'), QString(101, QChar(0xe4))})
        EXPECT_FALSE(experiments().uniqueName(refused)) << refused.toStdString();
    add(QString(199, 'r') + "_9");
    EXPECT_FALSE(experiments().uniqueName(QString(199, 'r') + "_9")) << "counting up may pass the limit";
}

TEST_F(ExperimentsTest, RemovingAnExperimentSignalsAroundTheRemovalOfItsFolders)
{
    Experiment* run = add("run", {{m_first, 1.0, 0}});
    Experiment* other = add("other");
    QString const resultFile = experiments().experimentResultPath(*run, *m_first);
    QString const thumbnail = experiments().experimentResultThumbnailPath(*run, *m_first);
    EXPECT_EQ(resultFile, m_folder->path() + "/experiments/run/A1.oxf");
    EXPECT_EQ(thumbnail, m_folder->path() + "/thumbnails/experiments/run/A1.png");
    writeFile(resultFile, "result");
    writeFile(thumbnail, "png");
    writeFile(experiments().experimentDir(*other) + "B2.oxf", "other");
    std::vector<std::string> events;
    // The handler runs while the experiment and its files still exist, so a listener can read the
    // name and paths. It must not keep the pointer afterwards.
    experiments().experimentRemoved.connect([&](Experiment const* removed) {
        events.push_back("removed " + removed->name.toStdString() + (QFileInfo::exists(resultFile) ? " with files" : ""));
    });
    experiments().experimentsChanged.connect([&] { events.push_back("changed"); });

    experiments().removeExperiment(run);
    // Neither an experiment outside the list nor null may remove anything or emit a signal; the
    // exact event list below would show it.
    Experiment unlisted;
    experiments().removeExperiment(&unlisted);
    experiments().removeExperiment(nullptr);

    EXPECT_EQ(events, (std::vector<std::string>{"removed run with files", "changed"}));
    EXPECT_FALSE(QFileInfo::exists(m_folder->path() + "/experiments/run"));
    EXPECT_FALSE(QFileInfo::exists(m_folder->path() + "/thumbnails/experiments/run"));
    EXPECT_TRUE(QFileInfo::exists(experiments().experimentDir(*other) + "B2.oxf"));
    ASSERT_EQ(experiments().count(), 1u);
    EXPECT_EQ(experiments().at(0), other);
}

TEST_F(ExperimentsTest, RemovingADatasetDropsEveryResultOfIt)
{
    // A project file may list a dataset twice; no entry may outlive it.
    Experiment* run = add("run", {{m_first, 1.0, 0}, {m_second, 0.5, 0}, {m_first, 0.25, 0}});
    QString const resultFile = experiments().experimentResultPath(*run, *m_first);
    writeFile(resultFile, "result");

    // Both entries of A1 must go, the first and the third, because a remaining one would point to
    // a dataset that is being removed.
    experiments().removeDataFromDescriptor(m_first);

    ASSERT_EQ(run->results.size(), 1u);
    EXPECT_EQ(run->results[0].descriptor, m_second);
    EXPECT_FALSE(QFileInfo::exists(resultFile));
}

TEST_F(ExperimentsTest, NamesFromTheProjectFileNeverRemoveAnythingOutsideTheirFolders)
{
    // Where the paths of these names lead: the experiment folders themselves and the project folder.
    std::vector<QString> const sentinels = {m_folder->path() + "/experiments/A1.oxf", m_folder->path() + "/A1.oxf",
                                            m_folder->path() + "/thumbnails/A1.png", m_first->thumbnailPath()};
    for (QString const& sentinel : sentinels)
        writeFile(sentinel, "keep");
    // Joined to the experiments folder, ".." leads to the project folder, so the result of A1
    // would be the sentinel /A1.oxf there. The names ".", "../experiments" and the empty one lead
    // to the experiments folder itself.
    for (char const* name : {"..", ".", "../experiments", ""})
    {
        Experiment* hostile = add(name, {{m_first, 1.0, 0}});
        // Tries both ways of deleting: first the file of a single result, then the folder of the
        // whole experiment.
        experiments().removeDataFromDescriptor(m_first);
        experiments().removeExperiment(hostile);
    }
    // The entries still leave the list; only the deletion on disk is withheld.
    EXPECT_EQ(experiments().count(), 0u);
    for (QString const& sentinel : sentinels)
        EXPECT_TRUE(QFileInfo::exists(sentinel)) << sentinel.toStdString();
}

TEST_F(ExperimentsTest, CommentsAndCurrency)
{
    DataDescriptor::PixelwiseData& record = *m_first->pixelwise(0);
    // The reference time for the cases below: a result is measured against the timestamp of the
    // dataset's label file.
    record.fileTimestamp() = 5;
    Experiment* run = add("run", {{m_first, 0.8, 5}});
    std::vector<Experiment const*> commented;
    experiments().experimentCommentChanged.connect([&](Experiment const* e) { commented.push_back(e); });

    experiments().setComment(run, "looks good");
    Experiment unlisted;
    experiments().setComment(&unlisted, "ignored");
    EXPECT_EQ(run->comment, "looks good");
    // One entry means that the comment on the unlisted experiment sent no signal.
    EXPECT_EQ(commented, (std::vector<Experiment const*>{run}));

    struct Case
    {
        double accuracy;
        std::uint64_t timestamp;
        bool current;
    };
    // A result is current if its accuracy is not negative and its label timestamp is at least the
    // file's 5. So 6 passes and 4 does not, and an accuracy of 0.0 is a valid result while -1.0 is
    // not.
    for (Case const& c : {Case{0.8, 5, true}, Case{0.8, 6, true}, Case{0.8, 4, false}, Case{-1.0, 5, false}, Case{0.0, 5, true}})
    {
        // The experiment has just this one result, so isOutdated must be the exact opposite of
        // isResultCurrent.
        run->results[0] = {m_first, c.accuracy, c.timestamp};
        EXPECT_EQ(experiments().isResultCurrent(*run, run->results[0]), c.current) << c.accuracy << " " << c.timestamp;
        EXPECT_EQ(experiments().isOutdated(*run), !c.current);
    }

    EXPECT_EQ(experiments().layerIndexOfExperiment(run), std::optional<std::size_t>(0));
    // The index is looked up from the layer ID at each call, so changing the ID is enough to move
    // from index 0 to 1. An unknown ID gives no index, just like a null experiment.
    run->layerId = "VesselLayer02";
    EXPECT_EQ(experiments().layerIndexOfExperiment(run), std::optional<std::size_t>(1));
    run->layerId = "gone";
    EXPECT_EQ(experiments().layerIndexOfExperiment(run), std::nullopt);
    EXPECT_EQ(experiments().layerIndexOfExperiment(nullptr), std::nullopt);
}

}    // namespace
}    // namespace Ombrelix
