#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/ImageMetadata.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"

#include "ProjectFixtures.h"
#include "network/Request.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DefaultAuthorization.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ScopedLogLevel.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// Records the name of every project signal in the order of emission.
class SignalLog
{
public:
    explicit SignalLog(Project const& project)
    {
        watch(project.descriptorsAdded, "descriptorsAdded");
        watch(project.descriptorChanged, "descriptorChanged");
        watch(project.dataOwnershipChanged, "dataOwnershipChanged");
        watch(project.descriptorAboutToBeRemoved, "descriptorAboutToBeRemoved");
        watch(project.descriptorsRemoved, "descriptorsRemoved");
        watch(project.thumbnailChanged, "thumbnailChanged");
        watch(project.labelMapChanged, "labelMapChanged");
        watch(project.dataSetAboutToBeUnloaded, "dataSetAboutToBeUnloaded");
        watch(project.dataSetAboutToBeLoaded, "dataSetAboutToBeLoaded");
        watch(project.dataSetLoaded, "dataSetLoaded");
        watch(project.imageLoaded, "imageLoaded");
        watch(project.nameChanged, "nameChanged");
        watch(project.pathChanged, "pathChanged");
        watch(project.tagsAboutToChange, "tagsAboutToChange");
        watch(project.tagsChanged, "tagsChanged");
        watch(project.layersAboutToChange, "layersAboutToChange");
        watch(project.layersChanged, "layersChanged");
        watch(project.activeLayerAboutToChange, "activeLayerAboutToChange");
        watch(project.activeLayerChanged, "activeLayerChanged");
        watch(project.activePixelwiseChanged, "activePixelwiseChanged");
        watch(project.activeGeometricAnnotationsChanged, "activeGeometricAnnotationsChanged");
        watch(project.synchronizationLost, "synchronizationLost");
    }

    std::vector<std::string> names;

private:
    template <class Signal>
    void watch(Signal const& signal, std::string name)
    {
        signal.connect([this, name](auto&&...) { names.push_back(name); });
    }
};

std::unique_ptr<Project> layeredProject(Project::Type type = Project::InMemory)
{
    auto project = std::make_unique<Project>(false, type, nullptr);
    project->settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations};
    project->pixelwiseLayers = organAndVesselLayers();
    project->geometricAnnotationLayers = pointLayer();
    return project;
}

}    // namespace

TEST(Project, ConstructionGivesAllRightsAndAStaticProviderWhenNoneIsGiven)
{
    Project project(false, Project::Local, nullptr);
    EXPECT_NE(dynamic_cast<Network::StaticAuthorizationProvider*>(project.authProviderShared().get()), nullptr);
    EXPECT_EQ(project.permissions.userId, -1);
    for (bool right : {project.permissions.canDelete, project.permissions.canEditConfig, project.permissions.canAddData, project.permissions.canEditData,
                       project.permissions.canDeleteData, project.permissions.canAnnotate})
        EXPECT_TRUE(right);
    EXPECT_EQ(project.settings.groupingHierarchy, (std::vector<std::string>{"Patient", "Study", "Series"}));
    EXPECT_TRUE(project.settings.internalDataStorage);
    EXPECT_EQ(project.projectId(), -1);

    auto provider = std::make_shared<Network::StaticAuthorizationProvider>();
    Project given(true, Project::Remote, provider);
    EXPECT_EQ(given.authProviderShared(), provider);
    EXPECT_EQ(&given.authProvider(), provider.get());

    // Without a provider and without the program's default login, DICOM sources go without one.
    EXPECT_EQ(project.dicomSourceAuthorization(), nullptr);
    EXPECT_EQ(given.dicomSourceAuthorization(), provider);
}

TEST(Project, WithoutAProviderAProjectTakesTheProgramsDefaultLogin)
{
    auto const login = std::make_shared<Network::StaticAuthorizationProvider>();
    Dicom::setDefaultAuthorizationProvider(login);
    Utils::ScopeGuard const clear([] { Dicom::setDefaultAuthorizationProvider(nullptr); });
    TestSupport::ScopedLogLevel const debug(Log::Debug);
    TestSupport::CapturedLog const log;
    Project project(false, Project::Local, nullptr);
    EXPECT_EQ(project.authProviderShared(), login) << "image loading asks it";
    EXPECT_EQ(project.dicomSourceAuthorization(), login);
    EXPECT_TRUE(log.contains(Log::Debug, "", "Using global default authorization provider"));
}

TEST(Project, ActiveLayerChangesEmitThreeSignalsInOrder)
{
    auto project = layeredProject();
    SignalLog log(*project);
    std::vector<Project::TypeSpecificData<Project::PixelwiseLabelType> const*> announced;
    project->activePixelwiseChanged.connect([&](auto const* layer) { announced.push_back(layer); });

    EXPECT_EQ(project->pixelwise(), nullptr) << "no active layer although layers exist";
    project->setActivePixelwise(1);
    project->setActivePixelwise(1);
    project->setActivePixelwise(std::nullopt);
    project->setActivePixelwise(5);    // no such layer: refused
    EXPECT_EQ(log.names, (std::vector<std::string>{"activeLayerAboutToChange", "activePixelwiseChanged", "activeLayerChanged", "activeLayerAboutToChange",
                                                   "activePixelwiseChanged", "activeLayerChanged"}));
    EXPECT_EQ(announced, (std::vector<Project::TypeSpecificData<Project::PixelwiseLabelType> const*>{project->pixelwiseLayers[1].get(), nullptr}));
    EXPECT_FALSE(project->activePixelwise.has_value());

    log.names.clear();
    project->setActiveGeometricAnnotations(0);
    EXPECT_EQ(log.names, (std::vector<std::string>{"activeLayerAboutToChange", "activeGeometricAnnotationsChanged", "activeLayerChanged"}));
    EXPECT_EQ(project->geometricAnnotations(), project->geometricAnnotationLayers[0].get());
    EXPECT_EQ(project->pixelwise(0), project->pixelwiseLayers[0].get());
    EXPECT_EQ(project->pixelwise(9), nullptr);
}

TEST(Project, MultipleLayersMeanTwoOfOneKind)
{
    Project project(false, Project::InMemory, nullptr);
    project.pixelwiseLayers.push_back(std::move(organAndVesselLayers()[0]));
    project.geometricAnnotationLayers = pointLayer();
    EXPECT_FALSE(project.hasMultipleLayers());
    project.pixelwiseLayers = organAndVesselLayers();
    EXPECT_TRUE(project.hasMultipleLayers());
}

TEST(Project, IdentifierCheckCoversLayersAcrossKindsAndDescriptors)
{
    {
        auto project = layeredProject();
        addDescriptor(*project, "a", imageMetadata(1, 1)).id = "OrgansLayer01";    // a layer and a dataset may share one
        EXPECT_TRUE(project->checkIdsUniqueness());
    }
    {
        auto project = layeredProject();
        project->geometricAnnotationLayers.push_back(std::make_unique<GeometricAnnotationLayer>("Copy", "OrgansLayer01", std::vector<GeometricAnnotationType>{}));
        EXPECT_FALSE(project->checkIdsUniqueness());
    }
    {
        auto project = layeredProject();
        addDescriptor(*project, "a", imageMetadata(1, 1)).id = "SameId";
        addDescriptor(*project, "b", imageMetadata(1, 1)).id = "SameId";
        EXPECT_FALSE(project->checkIdsUniqueness());
    }
}

TEST(Project, RemovedLicenceIsClearedFromExactlyTheDatasetsCarryingIt)
{
    Project project(false, Project::Local, nullptr);
    ASSERT_TRUE(project.datasetLicenses.defineNewLicenses({DatasetLicenseSystem::DatasetLicense("CcBy", {}), DatasetLicenseSystem::DatasetLicense("Own", {})}));
    DataDescriptor& first = addDescriptor(project, "a", imageMetadata(1, 1));
    DataDescriptor& second = addDescriptor(project, "b", imageMetadata(1, 1));
    DataDescriptor& third = addDescriptor(project, "c", imageMetadata(1, 1));
    first.setDatasetLicenseId("CcBy");
    second.setDatasetLicenseId("Own");
    third.setDatasetLicenseId("CcBy");

    std::vector<DataDescriptor*> changed;
    project.descriptorChanged.connect([&](DataDescriptor* descriptor) { changed.push_back(descriptor); });
    ASSERT_TRUE(project.datasetLicenses.defineNewLicenses({DatasetLicenseSystem::DatasetLicense("Own", {})}));
    EXPECT_EQ(changed, (std::vector<DataDescriptor*>{&first, &third}));
    EXPECT_EQ(first.datasetLicenseId(), "");
    EXPECT_EQ(second.datasetLicenseId(), "Own");
    EXPECT_EQ(third.datasetLicenseId(), "");
}

TEST(Project, TagReplacementConvertsEveryDatasetBetweenItsTwoSignals)
{
    Project project(false, Project::InMemory, nullptr);
    ASSERT_TRUE(project.tagSystem().appendNewBoolTag("Reviewed", Qt::red));
    DataDescriptor& first = addDescriptor(project, "a", imageMetadata(1, 1));
    DataDescriptor& second = addDescriptor(project, "b", imageMetadata(1, 1));
    ASSERT_TRUE(first.tagValues.setBool(0, true));

    std::vector<std::string> seen;
    project.tagsAboutToChange.connect([&] { seen.push_back("about " + std::to_string(first.tagValues.values().size())); });
    project.tagsChanged.connect([&] { seen.push_back("changed " + std::to_string(second.tagValues.values().size())); });
    ASSERT_TRUE(project.tagSystem().appendNewFloatTag("Score", Qt::blue));
    EXPECT_EQ(seen, (std::vector<std::string>{"about 1", "changed 2"}));
    EXPECT_TRUE(first.tagValues.getBool(0)) << "values follow their tags";
    EXPECT_EQ(second.tagValues.values().size(), 2u);

    seen.clear();
    project.tags.tagTypesChanged.emitSignal(TagValueTransform());
    EXPECT_EQ(seen, (std::vector<std::string>{"changed 2"})) << "an empty conversion still announces the change";
    EXPECT_TRUE(first.tagValues.getBool(0));
}

TEST(Project, DatasetCompatibilityFollowsSlicesChannelsAndFlags)
{
    struct Case
    {
        int flags;
        int slices;
        int channels;
        bool compatible;
    };
    for (Case const& c : std::vector<Case>{{0x1, 1, 1, true}, {0x1, 1, 3, false}, {0x2, 1, 3, true}, {0x4, 30, 1, true}, {0x4, 1, 1, false},
                                           {0x8, 30, 2, true}, {0, 1, 1, false}, {0xF, 30, 4, true}})
        EXPECT_EQ(Project::isDatasetCompatible(c.flags, imageMetadata(c.slices, 1, c.channels)), c.compatible)
            << c.flags << " " << c.slices << " " << c.channels;

    Project project(false, Project::Local, nullptr);
    project.settings.dataType = 0x6;
    EXPECT_TRUE(project.allowsData2D());
    EXPECT_TRUE(project.allowsData3D());
    EXPECT_TRUE(project.allowsDataSingleChannel());
    EXPECT_TRUE(project.allowsDataMultiChannel());
    project.settings.dataType = 0x1;
    EXPECT_FALSE(project.allowsData3D());
    EXPECT_FALSE(project.allowsDataMultiChannel());
    EXPECT_TRUE(project.isDatasetCompatible(imageMetadata(1, 1)));
}

TEST(Project, ServerQueries)
{
    Project project(false, Project::Remote, nullptr);
    EXPECT_TRUE(project.isSupportRemoteIoAlgorithm("IO.Anything")) << "no list announced: everything is supported";
    project.serverInfo.supportedDataSourceLoaders = {"IO.NiftiIo", "IO.DicomWeb"};
    EXPECT_TRUE(project.isSupportRemoteIoAlgorithm("IO.NiftiIo"));
    EXPECT_FALSE(project.isSupportRemoteIoAlgorithm("io.niftiio"));

    project.settings.externalDataStorages = {{3, ExternalDataStorageType::DicomWeb, Filesystem::Url("https://pacs.example/dicomweb")}};
    ASSERT_TRUE(project.findExternalDataStorage(3).has_value());
    EXPECT_EQ(project.findExternalDataStorage(3)->url.string(), "https://pacs.example/dicomweb");
    EXPECT_FALSE(project.findExternalDataStorage(4).has_value());

    project.settings.path = "https://labels.example:8443/api/v1/projects/42";
    EXPECT_EQ(project.projectId(), 42);
}

TEST(Project, RemoteProjectPathsAreRecognisedByTheirSchemeInAnyCase)
{
    struct Case
    {
        char const* path;
        bool remote;
    };
    for (Case const& c : std::vector<Case>{{"https://labels.example/api/v1/projects/1", true},
                                           {"http://localhost:5000/api/v1/projects/1", true},
                                           {"HTTPS://labels.example/api/v1/projects/1", true},
                                           {"Http://labels.example/api/v1/projects/1", true},
                                           {"/home/user/projects/Lungs", false},
                                           {"httpsfolder/project", false},
                                           {"", false}})
        EXPECT_EQ(Project::isRemoteProjectPath(c.path), c.remote) << c.path;
}

TEST(Project, SplittingRemoteProjectPaths)
{
    struct Case
    {
        char const* path;
        char const* server;
        int id;
    };
    for (Case const& c : std::vector<Case>{
             {"https://labels.example:8443/api/v1/projects/42/datasets", "https://labels.example:8443", 42},
             {"https://user:secret@labels.example/api/v1/projects/7?x=1#top", "https://labels.example", 7},
             {"https://labels.example/api/v1/project/42", "https://labels.example", -1},
             {"https://labels.example/x/api/v1/projects/42", "https://labels.example", -1},
             {"https://labels.example/api/v1/projects/99999999999", "https://labels.example", -1},
             {"/home/user/Lungs", "", -1},
         })
    {
        auto const [server, id] = ProjectHelpers::splitProjectPathIntoServerAndId(c.path);
        EXPECT_EQ(server, c.server) << c.path;
        EXPECT_EQ(id, c.id) << c.path;
    }
}

TEST(Project, ColourTablesHoldHalfAlphaARGBPerLabelValue)
{
    Project project(false, Project::InMemory, nullptr);
    project.pixelwiseLayers.push_back(std::make_unique<PixelwiseLayer>(
        "Organs", "", std::vector{label(-1, "Red", 5, {1, 0, 0, 1}), label(-1, "Half", 9, {0, 1, 0.5, 0.5}), label(-1, "Odd", 200, {2, -0.5, 0.001, 1})}));
    project.pixelwiseLayers.push_back(std::make_unique<PixelwiseLayer>("Other", "", std::vector{label(-1, "Blue", 5, {0, 0, 1, 1})}));

    QVector<unsigned int> const& table = project.pixelwiseColorTable();
    ASSERT_EQ(table.size(), 256);
    EXPECT_EQ(table[5], 0x7FFF0000u);
    EXPECT_EQ(table[9], (63u << 24) | (255u << 8) | 127u);
    EXPECT_EQ(table[0], 0u) << "Background is transparent";
    EXPECT_EQ(table[1], 0u);
    EXPECT_EQ(table[200], (127u << 24) | ((510u & 0xFF) << 16) | ((unsigned(-127) & 0xFF) << 8)) << "components keep their low 8 bits";
    EXPECT_EQ(&project.pixelwiseColorTable(0), &project.pixelwiseColorTable(0)) << "built once";

    project.setActivePixelwise(1);
    EXPECT_EQ(project.pixelwiseColorTable()[5], 0x7F0000FFu);
    EXPECT_EQ(project.pixelwiseColorTable(7)[5], 0u) << "no such layer: nothing is drawn";
}

TEST(Project, UnloadingTheCurrentDataSet)
{
    auto project = layeredProject();
    DataDescriptor& first = addDescriptor(*project, "a", imageMetadata(1, 1));
    DataDescriptor& second = addDescriptor(*project, "b", imageMetadata(1, 1));
    ASSERT_TRUE(first.addRelatedData({second.id, std::nullopt}));
    first.setSelectedRelatedDataIndex(0);

    SignalLog log(*project);
    EXPECT_FALSE(project->unloadCurrentDataSet(nullptr));
    EXPECT_TRUE(log.names.empty());

    project->setCurrentDataSet(std::make_unique<DataSet>(first));
    bool detachedDuringDelivery = false;
    project->dataSetAboutToBeUnloaded.connect([&](DataSet& dataSet) { detachedDuringDelivery = !project->currentDataSet && &dataSet.descriptor == &first; });
    EXPECT_TRUE(project->unloadCurrentDataSet(nullptr));
    EXPECT_EQ(log.names, (std::vector<std::string>{"dataSetLoaded", "dataSetAboutToBeUnloaded"}));
    EXPECT_TRUE(detachedDuringDelivery);
    EXPECT_EQ(first.selectedRelatedData(), nullptr) << "the related selection is reset";

    project->setCurrentDataSet(std::make_unique<DataSet>(first));
    log.names.clear();
    std::unique_ptr<DataSet> taken = project->takeCurrentDataSet();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(log.names, (std::vector<std::string>{"dataSetAboutToBeUnloaded"}));
    EXPECT_EQ(project->currentDataSet, nullptr);
}

TEST(Project, DestructionUnloadsTheDataSetAndEmitsNothingElse)
{
    auto project = layeredProject();
    addDescriptor(*project, "a", imageMetadata(1, 1));
    addDescriptor(*project, "b", imageMetadata(1, 1));
    project->setCurrentDataSet(std::make_unique<DataSet>(*project->descriptors[0]));
    SignalLog log(*project);
    std::vector<std::string> destroyed;
    for (auto const& descriptor : project->descriptors)
        descriptor->destroyed.connect([&](DataDescriptor* gone) {
            destroyed.push_back(gone->name.toStdString() + " " + gone->pixelwiseRecords[1]->layer->name().toStdString());
        });
    project.reset();
    EXPECT_EQ(log.names, (std::vector<std::string>{"dataSetAboutToBeUnloaded"}));
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b Vessels", "a Vessels"})) << "last first, with their layers still there";
}

TEST(Project, FailureCallbackIsStoredAndReturnedAsACopy)
{
    Project project(false, Project::Local, nullptr);
    EXPECT_FALSE(project.failureCallback());
    project.setFailureCallback([](std::string message) { return std::make_tuple(Project::Export, message + ".oxf"); });
    auto const [action, path] = project.failureCallback()("/tmp/layers");
    EXPECT_EQ(action, Project::Export);
    EXPECT_EQ(path, "/tmp/layers.oxf");
}

TEST(Project, LocalInstructionsAreTheFileOrNothing)
{
    QTemporaryDir folder;
    Project project(false, Project::Local, nullptr);
    project.settings.path = folder.path();
    EXPECT_EQ(project.loadInstructions(), "");
    QFile file(folder.path() + "/instructions.html");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("<p>Draw the liver – carefully</p>").toUtf8());
    file.close();
    EXPECT_EQ(project.loadInstructions(), "<p>Draw the liver – carefully</p>");

    // A FIFO planted in its place is not waited on.
    ASSERT_TRUE(QFile::remove(folder.path() + "/instructions.html"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path() + "/instructions.html").constData(), 0600), 0);
    EXPECT_EQ(project.loadInstructions(), "");
}

TEST(Project, RemoteInstructionsReportTheServersStatus)
{
    // A server that knows no instructions: every path answers 404.
    QTemporaryDir empty;
    QProcess server;
    server.start("/usr/bin/python3", {"-c", "import functools, http.server as h, sys\n"
                                            "handler = functools.partial(h.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                                            "s = h.HTTPServer(('127.0.0.1', 0), handler)\n"
                                            "print(s.server_address[1], flush=True)\n"
                                            "s.serve_forever()\n",
                                      empty.path()});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(server.waitForReadyRead(10000));
    QString const port = QString::fromUtf8(server.readLine()).trimmed();

    Network::initManager();
    Project project(false, Project::Remote, nullptr);
    project.settings.path = "http://127.0.0.1:" + port + "/api/v1/projects/3";
    EXPECT_EQ(project.loadInstructions(), "ERROR: Could not retrieve instructions (status: 404)");
    Network::deinitManager();
    server.kill();
    server.waitForFinished();
}
