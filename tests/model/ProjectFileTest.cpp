/*
 * Checks how a local project is created, written to its project file and read back, and which
 * damaged or oversized input is refused. Most tests start from makeSampleProject, turn it into
 * property groups with projectDB and either write these to a folder or spoil a copy of them before
 * loading. The content is checked in two ways: reopened projects are compared with the one in
 * memory, and a separate Python reader's JSON is compared with expectedSummary. The later tests
 * cover the folders themselves: which are made, when a failed write leaves the old file, and what
 * may be removed.
 */
#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/LayerFileRewrite.h"
#include "model/Project.h"
#include "model/ProjectFileAccess.h"
#include "model/ProjectHelpers.h"

#include "CapturedLog.h"
#include "ProjectFixtures.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "tests/support/ManyElements.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

// The licence text holds markup and an ampersand on purpose: both have to be escaped in XML and
// come back unchanged.
DatasetLicenseComponent::DatasetInfo licenceTerms(char const* name, char const* authors, bool commercial)
{
    DatasetLicenseComponent::DatasetInfo info;
    info.name = name;
    info.authors = authors;
    info.website = "https://licences.example/" + std::string(name);
    info.license = "Use as you like, <b>with</b> credit & care.";
    info.commercialUseAllowed = commercial;
    return info;
}

/// The project the file format has to carry: two pixelwise layers, one geometric-annotation layer, bool, enum and
/// float tags, two licences and three datasets (3D in the project folder, 2D frames on a server, an own copy).
std::unique_ptr<Project> makeSampleProject(QString const& folder)
{
    // The dash and the accented letters show whether the name keeps its encoding through the file.
    Project::Settings settings = localSettings(folder, "Lungs – Ünïcode");
    settings.disabledActions = "BrushTool;EraserTool";
    // This call already makes the folder structure on disk; the project file is written only when
    // a test calls writeProjectDB.
    auto project = Project::createNewLocalProject(settings, organAndVesselLayers(), pointLayer());
    // The order fixes the indices used for the tag values below: 0 is the bool tag, 1 the enum tag
    // and 2 the float tag.
    TagSystem& tags = project->tagSystem();
    EXPECT_TRUE(tags.appendNewBoolTag("Reviewed", QColor("#ff0000")));
    EXPECT_TRUE(tags.appendNewEnumTag("Quality", QColor("#00ff00"), {"Good", "Poor"}));
    EXPECT_TRUE(tags.appendNewFloatTag("Score", QColor("#0000ff")));
    EXPECT_TRUE(project->datasetLicenses.defineNewLicenses(
        {DatasetLicenseSystem::DatasetLicense("CcBy40Licence", licenceTerms("CC BY 4.0", "Clinic A", true)),
         DatasetLicenseSystem::DatasetLicense("InternalOnly", licenceTerms("Internal", "Clinic B", false))}));

    DataDescriptor& chest = addDescriptor(*project, "Chest CT", imageMetadata(40, 1), fileSource((folder + "/imported/chest.nii").toStdString()));
    chest.imageMetadata.grouping = {"P1|||Doe^Jane", "S1|||Chest - 2024-03-01", "X1|||Axial"};
    chest.imageMetadata.patientName = "Doe^Jane";
    chest.viewerMetadata = {400, 40, 1500, -600, {{"Lung", 1500, -600}, {"Bone", 2000, 300}}, {1, 2, 3}, {60, 40, 30}};
    chest.tagValues.setBool(0, true);
    chest.tagValues.setEnum(1, 1);
    // 0.75 has an exact binary form, so the value as float, as double and as text read back
    // compare equal.
    chest.tagValues.setFloat(2, 0.75f);
    chest.setDatasetLicenseId("CcBy40Licence");
    chest.comments = "Nodule in the left lobe";
    chest.pixelwiseRecords[1]->fileTimestamp() = 12;

    // Nothing in these tests loads this image; the file only has to carry the address.
    DataDescriptor& cine = addDescriptor(*project, "Cine", imageMetadata(1, 5, 3), fileSource("https://pacs.example/wado/series/1"));
    // Frame indices start at 0, so 4 is the last of the five frames. The gaps show that single
    // frames are stored and not a range.
    for (std::size_t frame : {1, 2, 4})
        cine.considerFrameAnnotated(frame, true);
    cine.setDatasetLicenseId("InternalOnly");
    cine.readOnly = true;
    cine.geometricRecords[0]->fileTimestamp() = 5;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // Row 2, column 3 is the shift along z. Being off the diagonal, it would land elsewhere if
    // rows and columns were swapped on the way through the file.
    pose(2, 3) = -7.5;
    EXPECT_TRUE(cine.addRelatedData({chest.id, pose}));

    addDescriptor(*project, "Sketch", imageMetadata(1, 1), DataSource::ownCopy());
    // The second layer is chosen because a new project starts with layer 0 active; only another
    // value shows that the choice is stored.
    project->setActivePixelwise(1);

    auto experiment = std::make_unique<Experiments::Experiment>();
    experiment->name = "Threshold – run_2";
    experiment->comment = "first try";
    // The number does not fit into 32 bits, so a narrower type anywhere on the way would change
    // it.
    experiment->date = 1733000000123;
    experiment->layerId = "VesselLayer02";
    experiment->scriptName = "threshold.py";
    // The results name the datasets in the opposite order to the project's list, so an order taken
    // from that list would be noticed.
    experiment->results = {{&cine, 0.87354, 5}, {&chest, -1.0, 12}};
    project->experiments->addExperiment(std::move(experiment));
    return project;
}

QJsonArray jsonArray(std::vector<std::string> const& items)
{
    QJsonArray array;
    for (std::string const& item : items)
        array.append(QString::fromStdString(item));
    return array;
}

// Takes anything with size() and an index operator, such as vectors and colours. JSON numbers are
// doubles, so integers stay exact up to 2^53.
template <class Vector>
QJsonArray jsonNumbers(Vector const& values)
{
    QJsonArray array;
    for (int i = 0; i < int(values.size()); ++i)
        array.append(double(values[i]));
    return array;
}

// The keys and the form of each value have to match what read_project_xml.py prints, so a change
// here needs the same change there.
QJsonObject descriptorSummary(DataDescriptor const& descriptor)
{
    QJsonObject tags;
    for (std::size_t i = 0; i < descriptor.tagValues.values().size(); ++i)
    {
        // Values are stored under the tag's id and not its position. The last branch takes each
        // kind that is neither bool nor enum as float.
        TagType const type = descriptor.tagValues.type(i);
        QJsonValue const value = type.kind == TagType::Bool   ? QJsonValue(descriptor.tagValues.getBool(i))
                                 : type.kind == TagType::Enum ? QJsonValue(double(descriptor.tagValues.getEnum(i)))
                                                              : QJsonValue(double(descriptor.tagValues.getFloat(i)));
        tags[type.id] = value;
    }
    // Turns one flag per frame into a list of the indices that are set; the sample "Cine" gives
    // [1, 2, 4].
    QJsonArray frames;
    for (std::size_t frame = 0; frame < descriptor.consideredAnnotated.size(); ++frame)
        if (descriptor.consideredAnnotated[frame])
            frames.append(double(frame));
    ImageMetadata const& image = descriptor.imageMetadata;
    ViewerMetadata const& viewer = descriptor.viewerMetadata;
    QJsonArray windowing{viewer.window2d, viewer.level2d};
    // The second pair is added only for images with more than one slice: "Chest CT" gives four
    // numbers, "Cine" two.
    if (image.slices > 1)
        windowing << viewer.window3d << viewer.level3d;
    QJsonArray presets;
    for (auto const& preset : viewer.windowingPresets)
        presets.append(QJsonArray{QString::fromStdString(preset.name), preset.window, preset.level});
    // Pixelwise records come first, then geometric ones. With two pixelwise layers and one
    // geometric layer, the 12 of "Chest CT" is the second number and the 5 of "Cine" the third.
    std::vector<std::uint64_t> timestamps;
    for (auto const& record : descriptor.pixelwiseRecords)
        timestamps.push_back(record->fileTimestamp());
    for (auto const& record : descriptor.geometricRecords)
        timestamps.push_back(record->fileTimestamp());
    // Records only whether a transform is present. Its numbers are covered by the round-trip test,
    // which compares the whole property groups.
    QJsonArray related;
    for (auto const& entry : descriptor.relatedData)
        related.append(QJsonArray{entry.id, entry.toWorld.has_value()});
    return {{"id", descriptor.id},
            {"name", descriptor.name},
            {"originalDataPath", descriptor.originalDataPath},
            {"dataSourcePath", QString::fromStdString(descriptor.dataSource.path)},
            {"loader", QString::fromStdString(descriptor.dataSource.loader)},
            {"size", QJsonArray{image.width, image.height, image.slices, image.images, image.channels}},
            {"spacing", jsonNumbers(image.spacing)},
            {"topDown", image.topDown},
            {"byteSize", double(image.byteSize)},
            {"grouping", jsonArray(image.grouping)},
            {"consideredAnnotated", frames},
            {"windowing", windowing},
            {"presets", presets},
            {"tags", tags},
            {"comments", descriptor.comments},
            {"license", descriptor.datasetLicenseId()},
            {"readonly", descriptor.readOnly},
            {"timestamps", jsonNumbers(timestamps)},
            {"related", related}};
}

/// What an independent reader has to find in the project's file, built from the project in memory.
QJsonObject expectedSummary(Project const& project, Properties const& uiSettings)
{
    // Indexed with tag.kind, so the order of the words must follow the enum's values for bool,
    // enum and float.
    static char const* const kindWords[] = {"bool", "enum", "float"};
    QJsonArray pixelwise;
    for (auto const& layer : project.pixelwiseLayers)
    {
        QJsonArray labels;
        // Starts at 1: the first entry of types() is not expected among the labels in the file.
        // The geometric types below are listed from their first entry.
        for (std::size_t i = 1; i < layer->types().size(); ++i)
        {
            PixelwiseLabelType const& label = layer->types()[i];
            labels.append(QJsonArray{label.name, label.value, jsonNumbers(label.color), label.id});
        }
        pixelwise.append(QJsonObject{{"name", layer->name()}, {"id", layer->id()}, {"labels", labels}});
    }
    QJsonArray geometric;
    for (auto const& layer : project.geometricAnnotationLayers)
    {
        QJsonArray types;
        for (GeometricAnnotationType const& type : layer->types())
            types.append(QJsonArray{type.name, jsonNumbers(type.color), int(type.kind)});
        geometric.append(QJsonObject{{"name", layer->name()}, {"id", layer->id()}, {"types", types}});
    }
    QJsonArray tags;
    for (TagType const& tag : project.tagSystem().tagTypes())
    {
        QJsonArray choices;
        for (TagType::EnumValue const& choice : tag.enumValues)
            choices.append(QJsonArray{choice.name, choice.id});
        tags.append(QJsonObject{{"name", tag.name}, {"id", tag.id}, {"color", tag.color.name()}, {"locked", tag.locked}, {"kind", kindWords[tag.kind]},
                                {"choices", choices}});
    }
    QJsonArray licenses;
    // licenceTerms sets commercialUseAllowed but not attributionRequired, so value() reads there
    // what a new DatasetInfo starts with.
    for (auto const& license : project.datasetLicenses.definedLicenses())
        licenses.append(QJsonObject{{"id", license.id},
                                    {"name", QString::fromStdString(license.info.name)},
                                    {"authors", QString::fromStdString(license.info.authors)},
                                    {"website", QString::fromStdString(license.info.website)},
                                    {"license", QString::fromStdString(license.info.license)},
                                    {"attributionRequired", license.info.attributionRequired.value()},
                                    {"commercialUseAllowed", license.info.commercialUseAllowed.value()}});
    QJsonArray descriptors;
    for (auto const& descriptor : project.descriptors)
        descriptors.append(descriptorSummary(*descriptor));
    QJsonObject ui;
    // Parameters of the interface settings are compared as text, whatever type they were set with.
    for (Properties::Param const& param : uiSettings.params())
        ui[QString::fromStdString(param.name)] = QString::fromStdString(param.value);
    QJsonArray experiments;
    for (std::size_t i = 0; i < project.experiments->count(); ++i)
    {
        Experiments::Experiment const& experiment = *project.experiments->at(i);
        QJsonArray results;
        for (Experiments::Experiment::Result const& result : experiment.results)
            results.append(QJsonArray{result.descriptor->id, result.accuracy, double(result.labelTimestamp)});
        experiments.append(QJsonObject{{"name", experiment.name},
                                       {"comment", experiment.comment},
                                       {"date", double(experiment.date)},
                                       {"scriptName", experiment.scriptName},
                                       {"layerId", experiment.layerId},
                                       {"results", results}});
    }
    // An unset index is expected as -1, the same value that stands for "none" when a project group
    // is loaded.
    auto active = [](std::optional<std::size_t> index) { return index ? QJsonValue(double(*index)) : QJsonValue(-1); };
    // The version is written out as a number, so a new file version makes this test fail until the
    // Python reader and the expectations are adapted. An empty list of disabled actions is
    // expected as null, since the parameter is then left out.
    return {{"version", 23},
            {"name", project.settings.name},
            {"projectType", project.settings.projectType.toInt()},
            {"dataType", project.settings.dataType.toInt()},
            {"groupingHierarchy", jsonArray(project.settings.groupingHierarchy)},
            {"disabledActions", project.settings.disabledActions.isEmpty() ? QJsonValue() : QJsonValue(project.settings.disabledActions)},
            {"activePixelwise", active(project.activePixelwise)},
            {"activeGeometricAnnotations", active(project.activeGeometricAnnotations)},
            {"pixelwiseLayers", pixelwise},
            {"geometricAnnotationLayers", geometric},
            {"tags", tags},
            {"licenses", licenses},
            {"descriptors", descriptors},
            {"experiments", experiments},
            {"uiSettings", ui}};
}

// The project does not know the interface settings, so one parameter is added by hand to have
// something in that group.
ProjectHelpers::ProjectDB projectDB(Project const& project)
{
    ProjectHelpers::ProjectDB db;
    project.configuration(&db.project);
    db.uiSettings.setParam("layout", "grid");
    return db;
}

// Goes the full way from disk: find and parse the file, check its version, then build the project
// from its group.
std::unique_ptr<Project> reopen(QString const& folder, bool readOnly = false)
{
    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    return Project::loadLocalProject(folder, db.project, readOnly);
}

// Makes missing parent folders first. The ASSERT leaves only this function, so after a failure the
// test goes on. The file is closed when it goes out of scope.
void writeText(QString const& path, QByteArray const& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Gives the properties the project would write without touching the disk, so two projects can be
// compared with ==.
Properties configurationOf(Project const& project)
{
    Properties group("project");
    project.configuration(&group);
    return group;
}

}    // namespace

// Writes the sample, reads it back and compares the properties as well as the members: the
// properties alone would not show a member that is lost both on reading and on writing.
TEST(ProjectFile, LocalProjectRoundTripsThroughItsFile)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    auto project = makeSampleProject(folder);
    // The folders exist before anything is saved, since creating the project makes them.
    for (char const* layout : {"data", "thumbnails/data", "dadoru/OrgansLayer01", "thumbnails/dadoru/VesselLayer02", "geometricAnnotations/PointsLayer03"})
        EXPECT_TRUE(QFileInfo(folder + "/" + layout).isDir()) << layout;
    DataDescriptor const& chest = *project->descriptors[0];
    // This text is no image, so hasData() below can only depend on the file being there and not on
    // its content.
    writeText(chest.pixelwiseRecords[1]->dataPath(), "label map");

    ProjectHelpers::ProjectDB const written = projectDB(*project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, written));
    // Only project.xml is written; project_db is a name that is still read but no longer produced.
    EXPECT_FALSE(QFileInfo::exists(folder + "/project_db"));

    auto reopened = reopen(folder);
    Properties const again = configurationOf(*reopened);
    // Comparing group by group first makes a failure name the group. The comparison of the whole
    // after it also covers the parameters of the project group itself and any extra groups.
    for (Properties const* group : written.project.subProperties())
        EXPECT_EQ(*again.subProperties(group->name()), *group) << group->name();
    EXPECT_EQ(again, written.project);

    EXPECT_EQ(reopened->settings.name, project->settings.name);
    EXPECT_EQ(reopened->settings.path, QDir::cleanPath(folder));
    EXPECT_EQ(reopened->settings.projectType, project->settings.projectType);
    EXPECT_EQ(reopened->settings.disabledActions, "BrushTool;EraserTool");
    EXPECT_EQ(reopened->settings.groupingHierarchy, project->settings.groupingHierarchy);
    ASSERT_EQ(reopened->pixelwiseLayers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(*reopened->pixelwiseLayers[i], *project->pixelwiseLayers[i]);
    EXPECT_EQ(*reopened->geometricAnnotationLayers[0], *project->geometricAnnotationLayers[0]);
    EXPECT_EQ(reopened->activePixelwise, std::optional<std::size_t>(1)) << "two layers: the file's choice stands";
    EXPECT_EQ(reopened->tagSystem().tagTypes(), project->tagSystem().tagTypes());
    EXPECT_EQ(reopened->datasetLicenses.definedLicenses(), project->datasetLicenses.definedLicenses());
    ASSERT_EQ(reopened->descriptors.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(reopened->descriptors[i]->tagValues, project->descriptors[i]->tagValues);
        EXPECT_EQ(reopened->descriptors[i]->originalDataPath, project->descriptors[i]->originalDataPath);
        EXPECT_EQ(reopened->descriptors[i]->datasetLicenseId(), project->descriptors[i]->datasetLicenseId());
    }
    EXPECT_TRUE(reopened->descriptors[0]->pixelwiseRecords[1]->hasData()) << "its label map exists";
    EXPECT_FALSE(reopened->descriptors[0]->pixelwiseRecords[0]->hasData());

    // The state is found anew at each load and is not kept in the project file: the same file
    // gives another answer once the label map is gone.
    QFile::remove(chest.pixelwiseRecords[1]->dataPath());
    EXPECT_FALSE(reopen(folder)->descriptors[0]->pixelwiseRecords[1]->hasData()) << "the file was deleted";
}

// Reading a file back with the code that wrote it can hide a mistake made on both sides, so two
// foreign parsers judge it here.
TEST(ProjectFile, FileIsWellFormedXmlThatAnIndependentReaderUnderstands)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    auto project = makeSampleProject(folder);
    ProjectHelpers::ProjectDB const db = projectDB(*project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, db));

    // An ASSERT, so a machine without xmllint fails the test instead of passing it unchecked.
    ASSERT_TRUE(hasProgram("xmllint"));
    ProcessResult const lint = runProcess("xmllint", {"--noout", folder + "/project.xml"});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;

    QFile script(sourceDir() + "/tests/model/read_project_xml.py");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    // The script's text is handed to the interpreter with the project folder as its argument, and
    // it has to print a single JSON document.
    ProcessResult const read = runPython(script.readAll().toStdString(), {project->settings.path});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    QJsonDocument const found = QJsonDocument::fromJson(QByteArray::fromStdString(read.output));
    QJsonDocument const expected(expectedSummary(*project, db.uiSettings));
    // Compared as JSON documents, so the order of keys does not matter; the order within arrays
    // does.
    EXPECT_EQ(found, expected) << "reader:   " << found.toJson(QJsonDocument::Compact).toStdString() << "\nexpected: "
                               << expected.toJson(QJsonDocument::Compact).toStdString();
}

// A sparse file of 6 GB takes no room on disk, but read whole it took the export past 4 GB before a word was said.
TEST(ProjectFile, ProjectFilesAndJournalsBeyondTheCapAreRefusedBeforeTheyAreRead)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    auto project = makeSampleProject(folder);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, projectDB(*project)));
    // The cast comes before the shift because 6 << 30 is 6442450944, which does not fit into an
    // int.
    qint64 const sixGigabytes = qint64(6) << 30;

    QFile journal(QDir(folder).filePath(LayerFileRewrite::journalName));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    // resize() sets the length without writing data, so the file is made at once.
    ASSERT_TRUE(journal.resize(sixGigabytes));
    journal.close();
    auto const recovered = LayerFileRewrite::recover(folder);
    ASSERT_FALSE(recovered);
    EXPECT_NE(recovered.error().find("it holds 6 GB, more than the 512 MB that are read"), std::string::npos) << recovered.error();
    // The journal has to go, so that the checks below meet only the oversized project file.
    ASSERT_TRUE(journal.remove());

    ASSERT_TRUE(QFile::resize(folder + "/project.xml", sixGigabytes));
    std::string const error = runtimeErrorOf([&] { ProjectHelpers::readRootProperties(folder); });
    EXPECT_NE(error.find("The project file " + folder.toStdString() + "/project.xml is too large to be read: it holds 6 GB"), std::string::npos)
        << error;

    // Parsed, each element takes a few hundred bytes: a file of many small ones within the byte cap took over 4 GB.
    ASSERT_TRUE(TestSupport::writeManyElements(folder + "/project.xml", ProjectHelpers::maximumProjectFileElements));
    // Taken from the constant, so the expected text follows a change of the limit; the 512 MB in
    // the journal's message above is written out.
    std::string const cap = std::to_string(ProjectHelpers::maximumProjectFileElements);
    EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::readRootProperties(folder); }),
              "The project file " + folder.toStdString() + "/project.xml is too large to be read: it holds more than " + cap
                  + " elements (datasets, layers and their values), project files of up to " + cap
                  + " elements are read. Split its datasets into several projects with the program that wrote it");
}

// First come problems of the folder and the file, then those of a well-formed file whose content
// does not fit.
TEST(ProjectFile, ReadingRefusesWhatIsNotAProjectOfThisVersion)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    auto project = makeSampleProject(folder);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, projectDB(*project)));
    // A copy is kept outside the folder because project.xml is overwritten and removed further
    // down, while the version cases need a valid tree.
    QFile::copy(folder + "/project.xml", root.path() + "/valid.xml");

    std::string const folderText = folder.toStdString();
    EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::readRootProperties(root.path() + "/missing"); }),
              "The folder " + root.path().toStdString() + "/missing does not exist");
    // A path to a file counts as a missing folder, even though something exists at that path.
    EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::readRootProperties(root.path() + "/valid.xml"); }),
              "The folder " + root.path().toStdString() + "/valid.xml does not exist");
    // An existing folder without a project file gets a message of its own, so a wrong choice of
    // folder can be told from a wrong path.
    QDir().mkpath(root.path() + "/empty");
    EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::readRootProperties(root.path() + "/empty"); }),
              "The folder " + root.path().toStdString() + "/empty does not contain a project");
    EXPECT_FALSE(ProjectHelpers::hasValidProject(root.path() + "/empty"));
    EXPECT_TRUE(ProjectHelpers::hasValidProject(folder));

    // A project.xml that cannot be read is an error even beside a readable project_db: the older file may be stale.
    QFile::copy(folder + "/project.xml", folder + "/project_db");
    // The text breaks off within a tag, as a file does that was only partly written.
    writeText(folder + "/project.xml", "<propertyfile version=\"1\"><param name=\"version\"");
    EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::readRootProperties(folder); }), "Could not read the project file from " + folderText);
    // Only when project.xml is absent is project_db read, so the copy made above now opens with
    // version 23.
    QFile::remove(folder + "/project.xml");
    EXPECT_EQ(ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).version, 23u) << "project_db alone opens";
    writeText(folder + "/project_db", "not xml");
    EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::readRootProperties(folder); }), "Could not read the project file from " + folderText);

    Properties valid = *PropertiesIO::loadFromXML((root.path() + "/valid.xml").toStdString());
    struct Case
    {
        char const* what;
        std::function<void(Properties&)> spoil;
        std::string message;
    };
    // 22 and 24 lie directly beside the supported version 23, so both ends of the check are
    // covered. A negative number counts as unreadable: -23 must not pass by losing its sign.
    std::vector<Case> const cases = {
        {"version 22", [](Properties& r) { r.setParam("version", 22u); }, "The project is at an older version, and must be migrated first."},
        {"version 24", [](Properties& r) { r.setParam("version", 24u); }, "The project is at a newer version, and cannot be opened."},
        {"no version", [](Properties& r) { r.removeParam("version"); }, "The project file has no readable version"},
        {"negative version", [](Properties& r) { r.setParam("version", -23); }, "The project file has no readable version"},
        {"no project group", [](Properties& r) { r = withoutGroup(r, "project"); }, "The project has an invalid structure"},
    };
    for (Case const& c : cases)
    {
        // Each case spoils its own copy, so the cases do not affect one another.
        Properties rootTree = valid;
        c.spoil(rootTree);
        EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::readProjectDB(rootTree); }), c.message) << c.what;
    }
    // Missing interface settings are no error: the reader supplies an empty group under the usual
    // name, and callers need not tell the two apart.
    ProjectHelpers::ProjectDB const withoutUi = ProjectHelpers::readProjectDB(withoutGroup(valid, "uiSettings"));
    EXPECT_TRUE(withoutUi.uiSettings.empty());
    EXPECT_EQ(withoutUi.uiSettings.name(), "uiSettings");
}

// Lets a user choose the project file where a folder is asked for.
TEST(ProjectFile, AProjectFileStandsForItsFolder)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/study";
    QDir().mkpath(folder);
    // The content is no valid project, so the answer can depend only on the name and on the file
    // being there.
    for (char const* file : {"project.xml", "project_db", "notes.xml"})
        writeText(folder + "/" + file, "x");
    // Only the two names of project files are replaced by their folder. Another XML file, or a
    // project.xml that does not exist, comes back unchanged, so a later error names the path that
    // was given.
    for (auto const& [path, expected] : std::vector<std::pair<QString, QString>>{
             {folder, folder},
             {folder + "/project.xml", folder},
             {folder + "/project_db", folder},
             {folder + "/notes.xml", folder + "/notes.xml"},
             {root.path() + "/gone/project.xml", root.path() + "/gone/project.xml"},
         })
        EXPECT_EQ(ProjectHelpers::projectFolderOf(path), expected) << path.toStdString();
}

// Each case breaks one thing in an otherwise valid group; loading must throw and not return a
// partly filled project.
TEST(ProjectFile, MalformedProjectGroupsFailAsAWhole)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    // The sample project is destroyed at the end of this statement, so the group must hold its
    // values itself. The folders made for the project stay on disk.
    Properties const good = projectDB(*makeSampleProject(folder)).project;

    // Returns a pointer into the given group, so changes reach it. Index 0 is "Chest CT", 1 is
    // "Cine" and 2 is "Sketch".
    auto descriptor = [](Properties& group, int index) { return group.subProperties("descriptors")->subProperties()[std::size_t(index)]; };
    struct Case
    {
        char const* what;
        std::function<void(Properties&)> spoil;
        std::string message;
    };
    // Identifiers become parts of file names and folders, so one with ".." has to be refused
    // before any path is built from it. The tag case shows that kinds are matched by exact case:
    // "bool" is valid, "Bool" is not.
    std::vector<Case> const cases = {
        {"no project type", [](Properties& g) { g.removeParam("projectType"); }, "Missing project type"},
        {"no data type", [](Properties& g) { g.removeParam("dataType"); }, "Missing data type"},
        {"no descriptors", [](Properties& g) { g = withoutGroup(g, "descriptors"); }, "Missing descriptors"},
        {"no tags beside descriptors", [](Properties& g) { g = withoutGroup(g, "tagTypes"); }, "Missing tags"},
        {"no experiments", [](Properties& g) { g = withoutGroup(g, "experiments"); }, "Missing experiments"},
        {"no licences", [](Properties& g) { g = withoutGroup(g, "datasetLicenses"); }, "Missing licenses"},
        {"two datasets of one identifier",
         [&](Properties& g) { descriptor(g, 1)->setParam("identifier", descriptor(g, 0)->findParam("identifier")->value); }, "Non-unique IDs in project"},
        {"dataset identifier leaving the folder", [&](Properties& g) { descriptor(g, 0)->setParam("identifier", "../../../home"); },
         "Invalid descriptor identifier"},
        {"layer identifier leaving the folder",
         [](Properties& g) { g.subProperties("pixelwiseLayers")->subProperties()[0]->setParam("id", "../../../tmp/x"); }, "Invalid layer ID"},
        {"negative frame count", [&](Properties& g) { descriptor(g, 2)->setParam("images", -5); }, "Invalid descriptor frame count"},
        {"bad tag kind", [](Properties& g) { g.subProperties("tagTypes")->subProperties()[0]->setParam("kind", "Bool"); }, "Invalid tag type"},
        {"repeated licence", [](Properties& g) { g.subProperties("datasetLicenses")->addSubProperties("InternalOnly"); }, "Invalid licenses IDs"},
    };
    for (Case const& c : cases)
    {
        Properties group = good;
        c.spoil(group);
        // The message in the table is only the cause; loadLocalProject puts the same prefix before
        // each of them.
        EXPECT_EQ(runtimeErrorOf([&] { Project::loadLocalProject(folder, group, false); }), "Could not restore project: " + c.message) << c.what;
    }
    // From Lungs/thumbnails/dadoru, the layer identifier "../../../tmp/x" leads up to the
    // temporary root and into tmp/x, so a folder made from it would show up here.
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/tmp")) << "no folder was made from a refused identifier";
}

// These parts may be missing or out of range without making the project unreadable, unlike the
// groups in the test above.
TEST(ProjectFile, OptionalContentOfTheProjectGroup)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    Properties const good = projectDB(*makeSampleProject(folder)).project;

    Properties group = good;
    // The key is spelled this way in the file format; another spelling would remove nothing and
    // the test would check nothing.
    group.removeParam("groupingHierachy");
    group.removeParam("disabledActions");
    // The sample has one geometric layer, so 0 is the only valid index and 3 must be dropped.
    group.setParam("activeGeometricAnnotations", 3);
    auto project = Project::loadLocalProject(folder, group, false);
    EXPECT_TRUE(project->settings.groupingHierarchy.empty()) << "not the default hierarchy";
    EXPECT_TRUE(project->settings.disabledActions.isEmpty());
    // An empty setting is not written back as an empty parameter: it stays absent.
    EXPECT_FALSE(configurationOf(*project).hasParam("disabledActions"));
    EXPECT_FALSE(project->activeGeometricAnnotations.has_value()) << "no layer 3, and with two pixelwise layers nothing is activated";

    // With two pixelwise layers the valid indices are 0 and 1, so 2 is just past the end; -1 below
    // is the stored form of "none".
    group.setParam("activePixelwise", 2);
    EXPECT_FALSE(Project::loadLocalProject(folder, group, false)->activePixelwise.has_value()) << "no layer 2";
    group.setParam("activePixelwise", -1);
    EXPECT_FALSE(Project::loadLocalProject(folder, group, false)->activePixelwise.has_value());

    Properties noLayers = withoutGroup(good, "pixelwiseLayers");
    // The datasets were written for the old layers, so they go too. An empty group has to take
    // their place, because a project without any "descriptors" group is refused.
    noLayers = withoutGroup(noLayers, "descriptors");
    noLayers.addSubProperties("descriptors");
    noLayers.setParam("activeGeometricAnnotations", -1);
    auto withoutLayers = Project::loadLocalProject(folder, noLayers, true);
    EXPECT_TRUE(withoutLayers->pixelwiseLayers.empty());
    // The kind of project comes from the stored flags and not from the layers found, so it stays
    // pixelwise without a pixelwise layer.
    EXPECT_TRUE(withoutLayers->settings.projectType.test(Project::Pixelwise));
    EXPECT_EQ(withoutLayers->activeGeometricAnnotations, std::optional<std::size_t>(0)) << "a single layer is activated whatever the file says";
}

// A relation to a dataset that is gone is not worth losing the project for, so only the entry is
// dropped.
TEST(ProjectFile, UnknownRelatedDatasetsAreDroppedWithAWarningEach)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    Properties group = projectDB(*makeSampleProject(folder)).project;
    // Dataset 1 is "Cine", whose one existing entry names "Chest CT".
    Properties* related = group.subProperties("descriptors")->subProperties()[1]->subProperties("relatedData");
    ASSERT_NE(related, nullptr);
    // The count is stored beside the entries, so it has to be raised from 1 to 4 for the three
    // added below to be read.
    related->setParam("size", 4);
    related->addSubProperties("1")->setParam("ID", "GoneDataset1");
    related->addSubProperties("2")->setParam("ID", "GoneDataset2");
    // A valid entry follows the two unknown ones, which shows that reading goes on after an entry
    // is dropped.
    related->addSubProperties("3")->setParam("ID", group.subProperties("descriptors")->subProperties()[2]->findParam("identifier")->value);

    CapturedLog log;
    auto project = Project::loadLocalProject(folder, group, false);
    std::vector<DataDescriptor::RelatedData> const& entries = project->descriptors[1]->relatedData;
    // Four entries less two unknown ones leave two, in their old order.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, project->descriptors[0]->id);
    EXPECT_EQ(entries[1].id, project->descriptors[2]->id);
    EXPECT_TRUE(log.contains(Log::Warning, "", "Unknown related dataset with ID GoneDataset1, discarding entry"));
    EXPECT_TRUE(log.contains(Log::Warning, "", "Unknown related dataset with ID GoneDataset2, discarding entry"));
}

// Covers what is refused before a project exists on disk, and the state of a project that has just
// been created.
TEST(ProjectFile, CreatingALocalProject)
{
    QTemporaryDir root;
    // The new project is thrown away at once; the cases look only at the exception and at what is
    // left on disk.
    auto create = [](QString const& folder, Flags<Project::ProjectType> flags, bool geometric = true, QString const& name = "Lungs") {
        Project::Settings settings = localSettings(folder, name);
        settings.projectType = flags;
        Project::createNewLocalProject(settings, organAndVesselLayers(), geometric ? pointLayer() : Project::GeometricAnnotationLayers());
    };
    Flags<Project::ProjectType> const both{Project::Pixelwise, Project::GeometricAnnotations};
    writeText(root.path() + "/full/notes.txt", "mine");
    QDir().mkpath(root.path() + "/withFolder/sub");
    writeText(root.path() + "/hidden/.directory", "view settings");

    struct Case
    {
        char const* what;
        std::function<void()> action;
        std::string message;
    };
    // The flags and the layers given must agree in both directions. The trailing slash of
    // withFolder/ is gone in the message, so the path is tidied before it is used. "(no error)" is
    // what runtimeErrorOf gives when nothing is thrown.
    std::vector<Case> const cases = {
        {"no name", [&] { create(root.path() + "/a", both, true, ""); }, "Invalid project name"},
        {"no folder", [&] { create("", both); }, "Invalid project directory"},
        {"a file in the folder", [&] { create(root.path() + "/full", both); }, "Directory " + root.path().toStdString() + "/full is not empty"},
        {"a folder in the folder", [&] { create(root.path() + "/withFolder/", both); },
         "Directory " + root.path().toStdString() + "/withFolder is not empty"},
        {"flags without geometric layers", [&] { create(root.path() + "/b", both, false); }, "Invalid layers configuration"},
        {"layers without their flag", [&] { create(root.path() + "/c", Project::Pixelwise); }, "Invalid layers configuration"},
        {"a layer identifier leaving the folder",
         [&] {
             // From d/dadoru, the identifier "../../escaped" leads to "escaped" in the temporary
             // root, which is the path checked after the loop.
             Project::PixelwiseLayers layers;
             layers.push_back(std::make_unique<PixelwiseLayer>("Escape", "../../escaped", std::vector<PixelwiseLabelType>{}));
             Project::Settings settings = localSettings(root.path() + "/d");
             settings.projectType = Project::Pixelwise;
             Project::createNewLocalProject(settings, std::move(layers), {});
         },
         "Could not create essential project directories"},
        {"only hidden entries", [&] { create(root.path() + "/hidden", both); }, "(no error)"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(runtimeErrorOf(c.action), c.message) << c.what;
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/escaped"));
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/project.xml")) << "creating writes no project file";

    // Going into "new" and back out is resolved by cleanPath, so the project keeps the short path
    // and later comparisons of paths work.
    Project::Settings settings = localSettings(root.path() + "/new/../Fresh");
    auto project = Project::createNewLocalProject(settings, organAndVesselLayers(), pointLayer());
    EXPECT_EQ(project->settings.path, QDir::cleanPath(root.path() + "/Fresh"));
    // A new project activates its first layer even with two to choose from; a loaded one with two
    // layers and no valid stored index leaves none active.
    EXPECT_EQ(project->activePixelwise, std::optional<std::size_t>(0));
    EXPECT_EQ(project->activeGeometricAnnotations, std::optional<std::size_t>(0));
    EXPECT_FALSE(QFileInfo::exists(project->settings.path + "/project.xml"));
    EXPECT_FALSE(QFileInfo::exists(project->settings.path + "/thumbnails/geometricAnnotations")) << "annotation lists have no thumbnails";
}

// For projects that have no folder to write to, doing nothing counts as success.
TEST(ProjectFile, FoldersAreMadeOnlyForWritableLocalProjects)
{
    QTemporaryDir root;
    // Each pair misses one condition: the first two are writable but not local, the third is local
    // but read-only. They share one path, which must still be absent after each.
    for (auto [type, readOnly] : {std::pair{Project::InMemory, false}, std::pair{Project::Remote, false}, std::pair{Project::Local, true}})
    {
        Project project(readOnly, type, nullptr);
        project.settings.path = root.path() + "/p";
        project.pixelwiseLayers = organAndVesselLayers();
        EXPECT_TRUE(project.ensureDirectoriesExist());
        EXPECT_FALSE(QFileInfo::exists(root.path() + "/p"));
    }
    writeText(root.path() + "/blocked", "a file where the project folder should be");
    // This one meets both conditions, so it does try to make the folder and fails because a file
    // has the name.
    Project blocked(false, Project::Local, nullptr);
    blocked.settings.path = root.path() + "/blocked";
    EXPECT_FALSE(blocked.ensureDirectoriesExist());
}

// The new file must replace the old one only once it is complete, so a failed save costs the user
// nothing that was already stored.
TEST(ProjectFile, WritingKeepsTheOldFileWhenItFails)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    auto project = makeSampleProject(folder);
    ProjectHelpers::ProjectDB db = projectDB(*project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, db));
    QFile file(folder + "/project.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const before = file.readAll();
    file.close();

    // The space after \x01 ends the escape; a "c" directly behind it would be read as another
    // hexadecimal digit.
    db.project.setParam("name", std::string("control \x01 character"));    // XML cannot carry it
    EXPECT_FALSE(ProjectHelpers::writeProjectDB(folder, db));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // Hidden entries are listed as well, because a temporary file may have a name that starts with
    // a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"project.xml"}) << "no temporary file is left";

    writeText(root.path() + "/plainFile", "x");
    // The parent of the target is a file, so the folder cannot be made; the call has to return
    // false and not throw.
    EXPECT_FALSE(ProjectHelpers::writeProjectDB(root.path() + "/plainFile/project", projectDB(*project)));
}

// The removal deletes whole folders, so it must judge where a path really leads and not how it is
// written.
TEST(ProjectFile, FolderRemovalStaysInsideTheProject)
{
    QTemporaryDir root;
    QString const project = root.path() + "/Lungs";
    writeText(project + "/dadoru/Layer/a.oxf", "label map");
    writeText(project + "/dadoru/Other/b.oxf", "label map");
    writeText(root.path() + "/outside/keep.txt", "not the project's");
    QFile::link(root.path() + "/outside", project + "/dadoru/Link");
    // This link lies beside the project, the one above within it: the first may not be removed,
    // the second may.
    QFile::link(root.path() + "/outside", root.path() + "/LinkToOutside");

    EXPECT_TRUE(ProjectHelpers::removeFolderInsideProject(project, project + "/dadoru/Layer").hasValue());
    EXPECT_FALSE(QFileInfo::exists(project + "/dadoru/Layer"));
    EXPECT_TRUE(QFileInfo::exists(project + "/dadoru/Other/b.oxf"));
    // A folder that is already gone counts as removed, so repeating a removal is no error.
    EXPECT_TRUE(ProjectHelpers::removeFolderInsideProject(project, project + "/dadoru/Missing").hasValue());

    // Lungs/dadoru/.. and Lungs/../Lungs are the project folder itself, and
    // Lungs/dadoru/../../outside is the folder beside it. These begin with the project's path as
    // text, so a plain comparison of prefixes would let them through.
    for (QString const& target : {project, project + "/dadoru/..", project + "/dadoru/../../outside", root.path() + "/outside",
                                  root.path() + "/LinkToOutside", project + "/../Lungs"})
        EXPECT_FALSE(ProjectHelpers::removeFolderInsideProject(project, target).hasValue()) << target.toStdString();

    // A link within the project may be removed, but it must not be followed, or the files it
    // points to would be deleted with it.
    EXPECT_TRUE(ProjectHelpers::removeFolderInsideProject(project, project + "/dadoru/Link").hasValue());
    EXPECT_FALSE(QFileInfo(project + "/dadoru/Link").isSymLink()) << "the link itself goes";
    EXPECT_TRUE(QFileInfo::exists(root.path() + "/outside/keep.txt")) << "what it pointed to stays";
    // Checked again at the end: neither the refused calls nor the removal of the link touched the
    // neighbouring layer.
    EXPECT_TRUE(QFileInfo::exists(project + "/dadoru/Other/b.oxf"));
}
