#include "app/MainLoop.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "database/DatabaseView.h"
#include "export/gui/EncodingPages.h"
#include "export/gui/MasterLabelEncodingWidget.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/net/QtAuthorizationProvider.h"
#include "files/PathLoading.h"
#include "files/Saving.h"
#include "model/DataSet.h"
#include "network/DatasetEndpoints.h"
#include "network/DatasetTransfer.h"
#include "network/LayerDataEndpoints.h"
#include "sdk/net/TransferPolicy.h"
#include "tools/AnnotationPanel.h"
#include "tools/UndoStackFolders.h"
#include "utils/Utils.h"
#include "annotation/AnnotationView.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/BusyDialogs.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/SystemInput.h"
#include "tests/support/KeyTyping.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/widgets/gui/Rendering.h"
#include "widgets/Documentation.h"
#include "widgets/LabelSelector.h"
#include "widgets/TagSelector.h"
#include "widgets/UiHelpers.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "widgets/LayerSelector.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>

namespace Ombrelix::Testing {
namespace {

using namespace Dadoru;

class RemoteWindowServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "RemoteWindow"));
        RezudediDeruvu::registerGlobals();
        m_dialogs.emplace();
    }
    void TearDown() override
    {
        m_dialogs.reset();
        LabelsServerTest::TearDown();
    }

    std::optional<TestSupport::RecordedDialogs> m_dialogs;
};


TEST_F(RemoteWindowServerTest, OpenProjectLogsInOpensAndReceivesAnotherClientsRename)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    // The scheme in capitals names the same server.
    std::string projectUrl = m_server.projectUrl(created.value("project").toInt());
    ASSERT_EQ(projectUrl.rfind("http://", 0), 0u);
    projectUrl.replace(0, 4, "HTTP");
    std::string const datasetPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt()) + "/datasets/" +
                                    std::to_string(created.value("datasets").toArray().at(0).toInt());
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    bool renamed = false;
    QString windowProject;
    QString loggedInAs;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        windowProject = window.findChild<QLabel*>("ProjectName")->text();
        if (QLabel const* user = window.findChild<QLabel*>("LoggedInUser"))
            loggedInAs = user->text() + " / " + user->toolTip();
        m_server.runScript("assert client('ana').put('" + datasetPath + "', {'name': 'renamed'}).status in (200, 204)\nresult = {}");
        Project const& project = view.project();
        renamed = TestSupport::eventually([&project] { return !project.descriptors.empty() && project.descriptors.front()->name == "renamed"; });
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(login.dialogs(), 1);
    EXPECT_EQ(windowProject, "Liver study");
    EXPECT_EQ(loggedInAs.toStdString(), "ana / Logged in to " + m_server.url() + " as ana") << "the top bar says who the window works as";
    EXPECT_TRUE(renamed);
}

// A device login's code approved by someone else logs the window in as that person: the top bar names them. (Test
// mode approves codes for the first user, "ana", whoever asked.)
TEST_F(RemoteWindowServerTest, AWindowLoggedInThroughAnotherUsersApprovalNamesThem)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    m_server.configure({{"device_poll_interval", 1}});
    DialogAnswer login(useDeviceFlow);
    QString loggedInAs;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView&) {
        if (QLabel const* user = window.findChild<QLabel*>("LoggedInUser"))
            loggedInAs = user->text();
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{m_server.projectUrl(created.value("project").toInt()), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(login.dialogs(), 1);
    EXPECT_EQ(loggedInAs, "ana");
}

// The window hands the project's provider to the thumbnail loader: the tiles show the server's thumbnails. Its
// login dialogs are parented to the window while it is open, and no longer once it is gone.
// A server of another version than this client's: the chooser warns before it opens the project, the command line
// opens it without a box.
TEST_F(RemoteWindowServerTest, AServerOfAnotherVersionIsWarnedOfFromTheChooserButNotFromTheCommandLine)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    QString const projectUrl = QString::fromStdString(m_server.projectUrl(created.value("project").toInt()));
    m_server.addFault({{"route", "/api/v1/info"},
                       {"status", 200},
                       {"body", R"({"name": "Zezove Divera", "version": "1.2.0", "version_warnings": ["Tags are read-only"]})"}});
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    auto const warnings = [this] {
        int count = 0;
        for (QtHelpers::DialogRequest const& request : m_dialogs->requests())
            count += request.title == "Warning" && request.text.contains("Tags are read-only");
        return count;
    };
    int windows = 0;
    auto const closeTheWindow = [&windows](QMainWindow& window, MainView&) {
        ++windows;
        window.close();
    };

    AppTests::whenTheWindowShows(closeTheWindow);
    Args::ParsedArgs fromCommand;
    fromCommand.command = Args::OpenProjectCommand{projectUrl.toStdString(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(fromCommand, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(warnings(), 0);

    AppTests::whenTheWindowShows(closeTheWindow);
    ProjectWizard::Info chosen;
    chosen.projectPath = projectUrl;
    EXPECT_EQ(runMainLoop(Args::ParsedArgs{}, [&chosen] { return std::exchange(chosen, ProjectWizard::Info{}); }), 0);
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(warnings(), 1);
}

TEST_F(RemoteWindowServerTest, TheTilesOfARemoteProjectShowTheServersThumbnails)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    std::string const projectUrl = m_server.projectUrl(created.value("project").toInt());
    std::string const thumbnail = "/api/v1/projects/" + std::to_string(created.value("project").toInt()) + "/datasets/" +
                                  std::to_string(created.value("datasets").toArray().at(0).toInt()) + "/thumbnail";
    // A thumbnail of one colour that nothing else on the screen has.
    m_server.runScript("import struct, zlib\n"
                       "def chunk(kind, data):\n"
                       "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)\n"
                       "rows = b''.join(b'\\x00' + bytes([17, 201, 153]) * 16 for _ in range(16))\n"
                       "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 2, 0, 0, 0)) + "
                       "chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')\n"
                       "reply = client('ana').send_multipart('PUT', '" + thumbnail + "', [('file', png, 't.png', 'image/png')])\n"
                       "assert reply.status == 204, reply\n");
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    bool shown = false;
    QWidget* dialogParent = nullptr;
    QWidget* window = nullptr;
    std::shared_ptr<Network::AuthorizationProvider> provider;
    AppTests::whenTheWindowShows([&](QMainWindow& mainWindow, MainView& view) {
        window = &view;
        provider = view.project().authProviderShared();
        if (auto* logins = dynamic_cast<Network::QtAuthorizationProvider*>(provider.get()))
            dialogParent = logins->dialogParent();
        GalleryWidget<DataDescriptor>& gallery = *view.databaseView().gallery().galleries.front();
        shown = TestSupport::eventually([&gallery] {
            QImage const tiles = gallery.viewport()->grab().toImage();
            for (int y = 0; y < tiles.height(); ++y)
                for (int x = 0; x < tiles.width(); ++x)
                    if (tiles.pixel(x, y) == qRgb(17, 201, 153))
                        return true;
            return false;
        });
        mainWindow.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_TRUE(shown) << "the tile kept its placeholder";
    EXPECT_EQ(dialogParent, window);
    auto* logins = dynamic_cast<Network::QtAuthorizationProvider*>(provider.get());
    ASSERT_TRUE(logins);
    EXPECT_EQ(logins->dialogParent(), nullptr) << "the closed window still parents the login dialogs";
}

TEST_F(RemoteWindowServerTest, RightsTheServerCouldNotTellAreExplainedAndCanBeReadAgain)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    std::string const projectUrl = m_server.projectUrl(created.value("project").toInt());
    struct Case
    {
        int answer;
        bool readOnly;
    };
    for (Case const& c : {Case{QMessageBox::Retry, false}, Case{QMessageBox::Ignore, true}})
    {
        SCOPED_TRACE(c.answer);
        m_dialogs.reset();
        m_dialogs.emplace(c.answer);
        m_server.clearFaults();
        m_server.addFault(QJsonObject{{"route", "/user/me$"}, {"status", 503}, {"count", 1}});
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

        bool readOnly = false;
        QString label;
        std::optional<bool> saveEnabled;
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            readOnly = view.project().readOnly;
            auto const* readOnlyLabel = window.findChild<QLabel*>("ReadOnlyLabel");
            label = readOnlyLabel->isHidden() ? QString() : readOnlyLabel->text() + " " + readOnlyLabel->toolTip();
            AppTests::clickFirstDatabaseTile(view);
            view.switchToEditor();
            if (auto const* save = view.findChild<QPushButton*>("SaveProject"); save->isVisible())
                saveEnabled = save->isEnabled();
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);

        std::vector<QString> const seen = m_dialogs->seen();
        ASSERT_EQ(seen.size(), 1u) << "one box, and no claim of missing permission";
        EXPECT_TRUE(seen[0].startsWith("Rights not available: Your rights in this project could not be read from the server: the server answered 503 "
                                       "(Service Unavailable)."))
            << seen[0].toStdString();
        EXPECT_EQ(readOnly, c.readOnly);
        // A read-only project keeps Save offered: a click answers why nothing can be saved.
        EXPECT_EQ(saveEnabled, std::optional(true));
        if (c.readOnly)
        {
            EXPECT_TRUE(label.startsWith("[Read-Only: your rights could not be read]")) << label.toStdString();
            EXPECT_TRUE(label.contains("503")) << label.toStdString();
        }
        else
            EXPECT_EQ(label, QString()) << "read again, the rights allow annotating";
    }
}

/// Uploads a dataset with a real image of `size` x `size` x `slices` voxels (one the client can open) to the project of
/// "ana"; its id.
std::string uploadOpenableDataset(ServerFixture const& server, std::string const& projectPath, int size = 4, int slices = 2)
{
    QTemporaryDir folder;
    QString const image = folder.filePath("image.oxf");
    SharedImageSet volume;
    volume.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(size, size, slices), {}, Eigen::Vector3d(1.0, 1.0, 2.5)));
    EXPECT_TRUE(IO::saveSharedImageSetToOxf(volume, image, false, nullptr));
    QJsonObject const uploaded = server.runScript("r = client('ana').send_multipart('POST', '" + projectPath + "/datasets', upload_parts('case', data=open(r'" +
                                                  image.toStdString() + "', 'rb').read()))\nassert r.status == 201, r\nresult = {'id': r.json()['id']}");
    return std::to_string(uploaded.value("id").toInt());
}

/// Ana's project "Liver study" with one dataset whose image the client can open, in which ben may annotate.
struct TeamProject
{
    std::string path;
    std::string dataset;
    Filesystem::Url url;
};

TeamProject teamProject(ServerFixture const& server, int imageSize = 4, int slices = 2)
{
    int const id = server.createProject("ana", "Liver study", 0).value("project").toInt();
    std::string const path = "/api/v1/projects/" + std::to_string(id);
    server.runScript("assert client('ana').put('" + path + "/permissions/ben', {'can_annotate': True}).status in (200, 204)\nresult = {}");
    return {path, uploadOpenableDataset(server, path, imageSize, slices), Filesystem::Url(server.projectUrl(id))};
}

/// Opens the project in the window, opens its dataset (taking the server's lock) and ends by SIGTERM as a shutdown
/// or a kill from a shell would.
void openDatasetAndGetTerminated(std::string const& projectUrl)
{
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    AppTests::whenTheWindowShows([](QMainWindow&, MainView& view) {
        Project& project = view.project();
        if (project.descriptors.empty() || !project.loadDataSet(*project.descriptors.front(), nullptr) || !project.currentDataSet->hasLock())
            std::exit(3);
        std::raise(SIGTERM);
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
    runMainLoop(args, [] { return ProjectWizard::Info{}; });
    std::exit(4);
}

class TerminatedWindowServerTest : public RemoteWindowServerTest
{
protected:
    static constexpr char const* shared = "OMBRELIX_TEST_TERMINATED_PROJECT";
    static constexpr char const* sharedData = "OMBRELIX_TEST_TERMINATED_DATA";

    void SetUp() override
    {
        // The process that gets terminated runs the test again from its start: it uses this process's server.
        if (!qEnvironmentVariableIsSet(shared))
            return RemoteWindowServerTest::SetUp();
        // Files the terminated process leaves for this one to find go to this process's data folder.
        if (qEnvironmentVariableIsSet(sharedData))
            qputenv("XDG_DATA_HOME", qgetenv(sharedData));
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "RemoteWindow"));
        RezudediDeruvu::registerGlobals();
        m_dialogs.emplace();
    }
    void TearDown() override
    {
        qunsetenv(shared);
        qunsetenv(sharedData);
        RemoteWindowServerTest::TearDown();
    }

    /// In the test's own process: ana's team project with a 16 x 16 image whose locks last `lockDuration` s, shared
    /// with the process that gets killed, whose data folder is this one's; nothing in that process.
    std::optional<TeamProject> shareTeamProject(int lockDuration)
    {
        if (qEnvironmentVariableIsSet(shared))
            return std::nullopt;
        IO::registerIoAlgorithms();
        TeamProject team = teamProject(m_server, 16);
        m_server.configure(QJsonObject{{"lock_duration", lockDuration}});
        qputenv(shared, QByteArray::fromStdString(team.url.string()));
        qputenv(sharedData, qgetenv("XDG_DATA_HOME"));
        return team;
    }
};

TEST_F(TerminatedWindowServerTest, EndedBySignalTheProgramGivesTheDatasetLockBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IO::registerIoAlgorithms();
    if (!qEnvironmentVariableIsSet(shared))
    {
        int const project = m_server.createProject("ana", "Liver study", 0).value("project").toInt();
        ASSERT_FALSE(uploadOpenableDataset(m_server, "/api/v1/projects/" + std::to_string(project)).empty());
        qputenv(shared, QByteArray::fromStdString(m_server.projectUrl(project)));
    }
    Utils::ScopeGuard const unset([] { qunsetenv(shared); });
    std::string const projectUrl = qEnvironmentVariable(shared).toStdString();

    ASSERT_EXIT(openDatasetAndGetTerminated(projectUrl), ::testing::KilledBySignal(SIGTERM), "");

    QJsonObject const listing = m_server.runScript("r = client('ana').get('" + projectUrl.substr(m_server.url().size()) +
                                                   "/locks')\nresult = {'count': len(r.json())}");
    EXPECT_EQ(listing.value("count").toInt(-1), 0) << "the lock was left for its whole lifetime";
}

// Someone else edits the dataset: it opens read-only naming them, shows the labels they save, and becomes editable
// in place when they let go.
TEST_F(RemoteWindowServerTest, ADatasetAnotherEditsShowsTheirLabelsAndBecomesEditableWhenTheyLetGo)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    std::string const& dataset = team.dataset;
    Filesystem::Url const& projectUrl = team.url;
    auto const ben = m_server.login("ben", "secret-b");
    std::string const bensToken = "BensToken00001";
    ASSERT_TRUE(Network::lockDataset(projectUrl, dataset, bensToken, *ben));
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    QString lockedBanner;
    bool brushWorked = true;
    bool labelsShown = false;
    bool tookOver = false;
    QString releasedBanner;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        AnnotationPanel& panel = view.annotationView().panel();
        lockedBanner = panel.bannerText();
        brushWorked = project.currentDataSet->hasLock();
        TestSupport::saveRendering(window, "remote-dataset-locked-by-another");

        DataDescriptor::PixelwiseData const& layer = *project.descriptors.front()->pixelwise(0);
        SharedImageSet labels;
        labels.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(4, 4, 2), std::vector<std::uint8_t>(32, 2), Eigen::Vector3d(1.0, 1.0, 2.5)));
        labels.setModality(Data::Modality::Label);
        Filesystem::Url const layerUrl(projectUrl.string() + "/datasets/" + dataset + "/layers/" + layer.projectId().toStdString());
        EXPECT_TRUE(Network::saveLabelMap(layerUrl, labels, true, project.settings.revision, bensToken, *ben, nullptr));
        labelsShown = TestSupport::eventually([&project] {
            DataSet::PixelwiseData const* shown = project.currentDataSet ? project.currentDataSet->pixelwise(0) : nullptr;
            return shown && TestSupport::values<std::uint8_t>(*shown->labelMap->mem(0)) == std::vector<std::uint8_t>(32, 2);
        });

        EXPECT_TRUE(offGuiThread([&] { return Network::unlockDataset(projectUrl, dataset, bensToken, *ben); }));
        tookOver = TestSupport::eventually([&project] { return project.currentDataSet && project.currentDataSet->hasLock(); });
        releasedBanner = view.annotationView().panel().bannerText();
        TestSupport::saveRendering(window, "remote-dataset-lock-released");
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_TRUE(lockedBanner.startsWith("Locked by ben since ")) << lockedBanner.toStdString();
    EXPECT_FALSE(brushWorked);
    EXPECT_TRUE(labelsShown) << "the labels ben saved did not appear";
    EXPECT_TRUE(tookOver) << "the lock ben gave back was not taken over";
    EXPECT_EQ(releasedBanner, "The lock has been released: you can edit the dataset now.");
}

// A help window left open does not keep a closed project alive: closing gives the lock back at once, the help window
// goes with the project's window, and the project chooser comes back.
TEST_F(RemoteWindowServerTest, ClosingTheProjectBesideAHelpWindowReleasesItsLockAndReturnsToTheChooser)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    std::string const& dataset = team.dataset;
    Filesystem::Url const& projectUrl = team.url;
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    UI::DesktopOpener const previous = UI::setDesktopOpener([](QUrl const&) { return false; });
    Utils::ScopeGuard const restoreOpener([&previous] { UI::setDesktopOpener(previous); });

    bool locked = false;
    bool helpShown = false;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        locked = project.currentDataSet && project.currentDataSet->hasLock();
        TestSupport::clickOn(window.findChild<QPushButton*>("RemoteProjectsHelp"));
        helpShown = UI::helpWindow() && UI::helpWindow()->isVisible();
        TestSupport::clickOn(window.findChild<QPushButton*>("CloseProject"));
    });
    // Only for a program that would otherwise wait for good: the help window is closed by hand.
    bool neededTheHand = false;
    QTimer hand;
    hand.setSingleShot(true);
    QObject::connect(&hand, &QTimer::timeout, [&neededTheHand] {
        neededTheHand = true;
        if (QTextBrowser* help = UI::helpWindow())
            help->close();
    });
    hand.start(15000);

    int chooserCalls = 0;
    bool helpGone = false;
    bool benLocks = false;
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args,
                          [&] {
                              ++chooserCalls;
                              QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                              helpGone = !UI::helpWindow() || !UI::helpWindow()->isVisible();
                              benLocks = offGuiThread([&] {
                                  auto const ben = m_server.login("ben", "secret-b");
                                  return Network::lockDataset(projectUrl, dataset, "BensToken00001", *ben).has_value();
                              });
                              return ProjectWizard::Info{};
                          }),
              0);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(helpShown) << "the remote help did not open in the program";
    EXPECT_FALSE(neededTheHand) << "the closed project stayed open behind the help window";
    EXPECT_EQ(chooserCalls, 1) << "the project chooser did not come back";
    EXPECT_TRUE(helpGone);
    EXPECT_TRUE(benLocks) << "the closed project still holds the dataset's lock";
}

// Ana renames a label while ben looks at the tags of the datasets in his Database screen: his datasets keep the values
// the server holds, and so does the screen's panel.
TEST_F(RemoteWindowServerTest, ALabelRenamedElsewhereLeavesTheTagValuesOfTheDatabaseScreen)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 4);
    std::string const projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
    m_server.runScript("c = client('ana')\n"
                       "assert c.put('" + projectPath + "/permissions/ben', {'can_annotate': True}).status in (200, 204)\n"
                       "quality = [t for t in c.get('" + projectPath + "').json()['tags'] if t['name'] == 'quality'][0]['id']\n"
                       "for d in " + QJsonDocument(created.value("datasets").toArray()).toJson(QJsonDocument::Compact).toStdString() + ":\n"
                       "    assert c.put('" + projectPath + "/datasets/%d' % d, {'tags': [{'id': quality, 'value': 'bad'}]}).status in (200, 204)\n"
                       "result = {}");
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    bool adopted = false;
    std::vector<QString> values;
    QString panelValue;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        AppTests::clickFirstDatabaseTile(view);

        m_server.runScript("c = client('ana')\np = c.get('" + projectPath + "').json()\n"
                           "p['layers'][0]['dadoru'][0]['name'] = 'Hepar'\n"
                           "assert c.put('" + projectPath + "', p).status in (200, 204)\nresult = {}");
        adopted = TestSupport::eventually([&project] { return project.pixelwiseLayers[0]->types()[1].name == "Hepar"; });
        std::size_t const quality = *project.tagSystem().tagIndexByName("quality");
        std::vector<TagType::EnumValue> const& choices = project.tagSystem().tagTypes()[quality].enumValues;
        for (auto const& descriptor : project.descriptors)
            values.push_back(choices.at(descriptor->tagValues.values().at(quality).enumIndex).name);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (auto* tags = window.findChild<TagSelector*>("PreviewTagSelector"))
            panelValue = static_cast<QComboBox*>(tags->editor(quality))->currentText();
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{m_server.projectUrl(created.value("project").toInt()), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_TRUE(adopted) << "the renamed label did not reach the window";
    EXPECT_EQ(values, std::vector<QString>(4, "bad"));
    EXPECT_EQ(panelValue, "bad");
}

/// Gives the first layer of the dataset an unsaved stroke: voxel 3 becomes label 2.
void paintUnsavedStroke(DataSet& dataSet)
{
    DataSet::PixelwiseData& layer = *dataSet.pixelwise(0);
    static_cast<std::uint8_t*>(layer.labelMap->mem(0)->data())[3] = 2;
    layer.labelMap->get(0)->setDirtyMem();
    layer.refreshFlagsByHistogram();
    layer.incrementDataTimestamp();
}

// Ana has unsaved strokes when another client adds a label: her window takes the label in place without a box, her
// strokes stay, and Save saves them.
TEST_F(RemoteWindowServerTest, ALabelAddedElsewhereIsTakenInPlaceAndSaveSavesTheStrokes)
{
    IO::registerIoAlgorithms();
    int const projectId = m_server.createProject("ana", "Liver study", 0).value("project").toInt();
    std::string const projectPath = "/api/v1/projects/" + std::to_string(projectId);
    std::string const dataset = uploadOpenableDataset(m_server, projectPath);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    bool labelTaken = false;
    std::optional<int> savedVersion;
    std::uint8_t shownAfterSave = 0;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        ASSERT_TRUE(project.currentDataSet && project.currentDataSet->hasLock());
        paintUnsavedStroke(*project.currentDataSet);

        m_server.runScript("c = client('ana')\np = c.get('" + projectPath +
                           "').json()\n"
                           "p['layers'][0]['dadoru'].append({'type': 0, 'name': 'Vessel', 'color': '#00ffff', 'value': 9})\n"
                           "assert c.put('" + projectPath + "', p).status in (200, 204)\nresult = {}");
        labelTaken = TestSupport::eventually([&project] { return project.pixelwiseLayers[0]->types().size() == 4; });
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        auto const latest = project.currentDataSet->descriptor.pixelwise(0)->latestServerVersion();
        if (latest && *latest)
            savedVersion = (*latest)->version;
        shownAfterSave = static_cast<std::uint8_t const*>(project.currentDataSet->pixelwise(0)->labelMap->mem(0)->data())[3];
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{m_server.projectUrl(projectId), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_TRUE(labelTaken) << "the new label did not reach the window";
    EXPECT_EQ(savedVersion, 1) << "Save did not save the strokes";
    EXPECT_EQ(shownAfterSave, 2);
    for (QString const& seen : m_dialogs->seen())
    {
        EXPECT_FALSE(seen.startsWith("Unhandled event")) << seen.toStdString();
        EXPECT_FALSE(seen.contains("could not be saved")) << seen.toStdString();
    }
}

/// The label names a page's label list shows, in order.
QStringList labelRows(QWidget const& page)
{
    QStringList names;
    if (auto const* labels = page.findChild<LabelSelector const*>())
        for (int row = 0; row < labels->rowCount(); ++row)
            names << labels->item(row, 3)->text();
    return names;
}

/// Chooses the Annotation screen's tool `name` in the tools' list; its page `page`, or null when that did not show.
QWidget const* openTool(MainView& view, QString const& name, char const* page)
{
    AnnotationPanel& panel = view.annotationView().panel();
    for (QComboBox* tools : panel.findChildren<QComboBox*>())
        if (int const row = tools->findText(name); row >= 0)
            tools->setCurrentIndex(row);
    QApplication::processEvents();
    // Tools built on another share its page's name (Interactive Segmentation, the Brush's).
    for (QWidget const* shown : panel.findChildren<QWidget*>(page))
        if (shown->isVisible())
            return shown;
    return nullptr;
}

// Ana adds a label and renames another while ben paints: his Erase and Brush show the new labels as he opens them,
// and the top bar tells him what ana changed.
TEST_F(RemoteWindowServerTest, LabelsChangedElsewhereReachTheOpenToolsWithANoticeOfWhoChangedWhat)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    std::string const& projectPath = team.path;
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    QStringList brushBefore;
    QStringList brush;
    QStringList erase;
    QString notice;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        if (QWidget const* const brushPage = openTool(view, "Brush", "AnnotationActionBrush"))
            brushBefore = labelRows(*brushPage);
        m_server.runScript("c = client('ana')\np = c.get('" + projectPath + "').json()\n"
                           "p['layers'][0]['dadoru'][0]['name'] = 'Hepar'\n"
                           "p['layers'][0]['dadoru'].append({'type': 0, 'name': 'Vessel', 'color': '#00ffff', 'value': 9})\n"
                           "assert c.put('" + projectPath + "', p).status in (200, 204)\nresult = {}");
        auto const* shown = window.findChild<QLabel*>("ConfigurationNotice");
        if (TestSupport::eventually([&project] { return project.pixelwiseLayers[0]->types().size() == 4; }))
        {
            notice = shown && shown->isVisible() ? shown->text() : QString();
            if (QWidget const* const erasePage = openTool(view, "Erase", "AnnotationActionErase"))
                erase = labelRows(*erasePage);
            if (QWidget const* const brushPage = openTool(view, "Brush", "AnnotationActionBrush"))
                brush = labelRows(*brushPage);
        }
        TestSupport::saveRendering(window, "remote-labels-changed-elsewhere");
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(brushBefore, (QStringList{"Background", "Liver", "Tumour"}));
    EXPECT_EQ(brush, (QStringList{"Background", "Hepar", "Tumour", "Vessel"}));
    EXPECT_TRUE(erase.contains("Hepar") && erase.contains("Vessel") && !erase.contains("Liver")) << erase.join(", ").toStdString();
    EXPECT_EQ(notice, "ana changed the project configuration: \"Liver\" of \"Segmentation\" is now \"Hepar\"; \"Vessel\" was added to "
                      "\"Segmentation\".");
}

/// The row of the label in a page's label list, or -1.
int labelRow(LabelSelector const& labels, QString const& label)
{
    for (int row = 0; row < labels.rowCount(); ++row)
        if (labels.item(row, 3)->text() == label)
            return row;
    return -1;
}

/// The colour of the label's swatch in a page's label list; invalid when the list has no such label.
QColor swatchColour(QWidget const& page, QString const& label)
{
    if (auto const* labels = page.findChild<LabelSelector const*>())
        if (int const row = labelRow(*labels, label); row >= 0)
            return labels->item(row, 2)->icon().pixmap(48, 48).toImage().pixelColor(24, 24);
    return {};
}

/// The items of a label list's rows and the menus of the window's layer choices: what another user's change would
/// have to make again.
std::vector<void const*> labelWidgets(QMainWindow const& window, QWidget const& page)
{
    std::vector<void const*> made;
    if (auto const* labels = page.findChild<LabelSelector const*>())
        for (int row = 0; row < labels->rowCount(); ++row)
            for (int column = 0; column < labels->columnCount(); ++column)
                made.push_back(labels->item(row, column));
    for (LayerSelector const* layers : window.findChildren<LayerSelector*>())
        for (QMenu const* menu : layers->findChildren<QMenu*>())
            made.push_back(menu);
    return made;
}

// Ana renames the project, gives Liver another colour, then adds a tag, while ben annotates with the Brush. The
// rename builds nothing of his labels again (the Export screen's label encoding stays the page it was) and draws no
// view; the recolour's record is read without a busy dialog over his window although the server takes 2 s, and the
// new colour shows in the colours his views and the Database screen's tiles draw the label map with and in the swatches
// of the Brush's label list, whose rows stay those he had (as do the menus of the layers), and of the Erase's as he
// opens it. The Database screen behind builds its preview's tag editors again only when it shows, and then with the
// new tag.
TEST_F(RemoteWindowServerTest, ALabelRecolouredElsewhereShowsInTheListAndTheViewsAndARenameKeepsTheRest)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    std::string const& projectPath = team.path;
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
    auto const anaChanges = [&](std::string const& change) {
        m_server.runScript("c = client('ana')\np = c.get('" + projectPath + "').json()\n" + change + "\nassert c.put('" + projectPath +
                           "', p).status in (200, 204)\nresult = {}");
    };

    bool renamed = false;
    bool encodingKept = false;
    bool renameKeptTheLists = false;
    std::size_t drawnAfterTheRename = 0;
    bool recoloured = false;
    bool recolourKeptTheLists = false;
    QColor listed;
    QColor listedLater;
    QColor drawn;
    QString tiled;
    bool previewKeptWhileHidden = false;
    int previewedTicks = 0;
    bool busyDialogShown = false;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        AppTests::clickFirstDatabaseTile(view);
        QPointer<TagSelector> const preview = window.findChild<TagSelector*>("PreviewTagSelector");
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        QWidget const* const brushPage = openTool(view, "Brush", "AnnotationActionBrush");
        ASSERT_TRUE(brushPage);
        auto const* exportScreen = window.findChild<Export::MasterLabelEncodingWidget*>();
        QPointer<QWidget> const encoding = exportScreen && !exportScreen->pixelwisePages().empty() ? exportScreen->pixelwisePages().front() : nullptr;
        // Drawn on a display only: offscreen the views draw nothing.
        ViewTests::DrawingRecord drawing;
        GUI::RadiologyDisplay& display = view.annotationView().display();
        for (GUI::View* shown : display.views())
            shown->glView().addObject(&drawing);
        Utils::ScopeGuard const stopRecording([&] {
            for (GUI::View* shown : display.views())
                shown->glView().removeObject(&drawing);
        });
        GUI::QtDisplayWidget const& views = *view.annotationView().displayWidget();
        // On a display the views draw once the warm-up in the background has handed them its context.
        bool const drawsNothing = QGuiApplication::platformName() == "offscreen";
        TestSupport::eventually(
            [&views, drawsNothing] { return drawsNothing || (views.context() && !views.viewsLeftToDraw() && !views.readPending()); });
        QCoreApplication::processEvents();

        // The tiles' label maps are drawn in the colours of this table, made when the Database screen drew them.
        auto const tileColour = [&project] {
            return QColor::fromRgba(project.pixelwiseColorTable()[project.pixelwiseLayers[0]->types()[1].value]).name();
        };
        (void)tileColour();
        std::vector<void const*> const listedBefore = labelWidgets(window, *brushPage);
        std::size_t const drawnBefore = drawing.draws().size();
        anaChanges("p['name'] = 'Liver study, second round'");
        renamed = TestSupport::eventually([&project] { return project.settings.name == "Liver study, second round"; });
        QCoreApplication::processEvents();
        drawnAfterTheRename = drawing.draws().size() - drawnBefore;
        encodingKept = !encoding.isNull();
        renameKeptTheLists = labelWidgets(window, *brushPage) == listedBefore;

        // The window reads the changed record without a busy dialog over it, however long the server takes.
        m_server.addFault(QJsonObject{{"route", "/projects/[0-9]+$"}, {"method", "GET"}, {"delay", 2}});
        QTimer lookForBusyDialogs;
        QObject::connect(&lookForBusyDialogs, &QTimer::timeout, [&] {
            for (QWidget const* shown : QApplication::topLevelWidgets())
                busyDialogShown = busyDialogShown || (shown->isVisible() && qobject_cast<QProgressDialog const*>(shown));
        });
        lookForBusyDialogs.start(50);
        anaChanges("p['layers'][0]['dadoru'][0]['color'] = '#ff8000'");
        recoloured = TestSupport::eventually([&project] {
            Eigen::Vector4d const& liver = project.pixelwiseLayers[0]->types()[1].color;
            return QColor::fromRgbF(liver[0], liver[1], liver[2]).name() == "#ff8000";
        });
        lookForBusyDialogs.stop();
        m_server.clearFaults();
        recolourKeptTheLists = labelWidgets(window, *brushPage) == listedBefore;
        tiled = tileColour();
        listed = swatchColour(*brushPage, "Liver");
        if (auto const* colours = project.currentDataSet->pixelwise(0)->labelMap->components().get<LabelDataComponent>())
            if (auto const liver = colours->labelConfig(1))
                drawn = QColor::fromRgbF(liver->color[0], liver->color[1], liver->color[2]);
        if (QWidget const* const erasePage = openTool(view, "Erase", "AnnotationActionErase"))
            listedLater = swatchColour(*erasePage, "Liver");

        anaChanges("p['tags'].append({'id': -1, 'type_': 0, 'name': 'checked', 'color': '#00ff00', 'readonly': False})");
        bool const tagged = TestSupport::eventually([&project] { return project.tagSystem().tagIndexByName("checked").has_value(); });
        previewKeptWhileHidden = tagged && preview && !preview->isHidden();
        view.switchToGallery();
        // The preview shows once the gallery's layout has run, a turn or more later on a loaded display.
        auto const shownPreview = [&window]() -> TagSelector const* {
            for (TagSelector const* tags : window.findChildren<TagSelector*>("PreviewTagSelector"))
                if (tags->isVisible())
                    return tags;
            return nullptr;
        };
        if (TestSupport::eventually([&] { return shownPreview() != nullptr; }))
            previewedTicks = int(shownPreview()->findChildren<QCheckBox*>().size());
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_TRUE(renamed) << "the new name did not reach the window";
    EXPECT_TRUE(encodingKept) << "a rename built the label encoding again";
    EXPECT_TRUE(renameKeptTheLists) << "a rename made the label list's rows or the layers' menus again";
    EXPECT_EQ(drawnAfterTheRename, 0u) << "a rename drew the views again";
    ASSERT_TRUE(recoloured) << "the new colour did not reach the window";
    EXPECT_FALSE(busyDialogShown) << "the read of the changed record showed a busy dialog over the window";
    EXPECT_TRUE(recolourKeptTheLists) << "a new colour made the label list's rows or the layers' menus again";
    EXPECT_EQ(listed.name(), "#ff8000") << "the Brush's list shown during the change";
    EXPECT_EQ(listedLater.name(), "#ff8000") << "the Erase's list opened after the change";
    EXPECT_EQ(drawn.name(), "#ff8000");
    EXPECT_EQ(tiled, "#ff8000") << "the tiles of the Database screen";
    EXPECT_TRUE(previewKeptWhileHidden) << "the hidden Database screen built its preview again";
    EXPECT_EQ(previewedTicks, 2) << "the preview does not offer the new tag (\"reviewed\" and \"checked\" are ticked)";
}

/// Clicks with the current tool on voxel (x, y) of the layer the axial view shows, as the window system delivers the
/// mouse.
void clickOnVoxel(AnnotationView& screen, int x, int y)
{
    QWidget* const display = screen.displayWidget();
    double const ratio = display->devicePixelRatioF();
    screen.display().layout(QSize(int(display->width() * ratio), int(display->height() * ratio)));
    SharedImage const& labels = *screen.currentDataSet()->pixelwise()->labelMap->get(0);
    ImageView2D& axial = screen.display().sliceView(0);
    double const layer = std::round(labels.worldToPixel(axial.sliceView().glSlice().slice().center()).z());
    Eigen::Vector3d const surface = axial.glView().viewState().project(labels.pixelToWorld(Eigen::Vector3d(x, y, layer)));
    QPoint const at = display->mapTo(display->window(), QPointF(surface.x() / ratio, surface.y() / ratio).toPoint());
    QWindow* const window = display->window()->windowHandle();
    QCursor::setPos(window->mapToGlobal(at));
    TestSupport::systemMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    TestSupport::systemMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Ben paints, then the server is away for longer than his lock lives. His window says once what is true (the lock is
// being taken back, his strokes stay and are saved once it is), takes the lock back when the server answers, asks
// nothing about restoring, and saves his strokes; meanwhile ana cannot take the dataset.
TEST_F(RemoteWindowServerTest, ALockThatRanOutInAnOutageIsTakenBackAndSaidSoOnceWithoutAQuestion)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    std::string const& dataset = team.dataset;
    Filesystem::Url const& projectUrl = team.url;
    m_server.configure(QJsonObject{{"lock_duration", 3}});
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    bool painted = false;
    QString whileAway;
    bool takenBack = false;
    QString whenBack;
    bool anaLocked = true;
    std::optional<int> savedVersion;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        AnnotationView& screen = view.annotationView();
        QApplication::processEvents();
        TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_F4);
        clickOnVoxel(screen, 2, 2);
        DataSet& dataSet = *project.currentDataSet;
        painted = TestSupport::values<std::uint8_t>(*dataSet.pixelwise(0)->labelMap->mem(0)) != std::vector<std::uint8_t>(32, 0);

        m_server.stop();
        if (TestSupport::eventually([&dataSet] { return dataSet.takingLockBack(); }, 15000))
            whileAway = screen.panel().bannerText();
        TestSupport::saveRendering(window, "remote-lock-being-taken-back");
        (void)m_server.restart();
        takenBack = TestSupport::eventually([&dataSet] { return dataSet.hasLock(); }, 15000);
        whenBack = screen.panel().bannerText();
        anaLocked = offGuiThread([&] {
            auto const ana = m_server.login("ana", "secret-a");
            return Network::lockDataset(projectUrl, dataset, "AnasToken00001", *ana).has_value();
        });

        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        auto const latest = dataSet.descriptor.pixelwise(0)->latestServerVersion();
        if (latest && *latest)
            savedVersion = (*latest)->version;
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    ASSERT_TRUE(painted) << "the brush did not paint";
    EXPECT_EQ(whileAway, "The lock on the dataset ran out while the server could not be reached. It is being taken back: your changes stay, "
                         "and are saved once it is back.");
    EXPECT_TRUE(takenBack);
    EXPECT_EQ(whenBack, "The lock is back: your changes are saved as before.");
    EXPECT_FALSE(anaLocked) << "ben's lock was not his again";
    EXPECT_EQ(savedVersion, 1) << "the strokes were not saved";
    EXPECT_EQ(m_dialogs->seen(), std::vector<QString>{}) << "no box: the banner says what is true, and nothing is asked";
}

// Ana closes the window while the server refuses her strokes: one Discard lets them go and the window closes, and
// nothing asks again once it has gone. Discard writes nothing: not the dataset's view settings, which would reach
// every teammate as a change of the dataset, nor anything as the window goes.
TEST_F(RemoteWindowServerTest, ClosingWithRefusedChangesAsksOnceAndDiscardWritesNothing)
{
    IO::registerIoAlgorithms();
    int const projectId = m_server.createProject("ana", "Liver study", 0).value("project").toInt();
    std::string const projectPath = "/api/v1/projects/" + std::to_string(projectId);
    uploadOpenableDataset(m_server, projectPath);
    m_dialogs.emplace(QMessageBox::Discard);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    std::size_t boxesBeforeClose = 0;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        ASSERT_TRUE(project.currentDataSet && project.currentDataSet->hasLock());
        paintUnsavedStroke(*project.currentDataSet);
        m_server.addFault(QJsonObject{{"route", "/layers/"}, {"method", "POST"}, {"status", 409}, {"body", R"({"detail": "Refused for the test."})"}});
        boxesBeforeClose = m_dialogs->seen().size();
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{m_server.projectUrl(projectId), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    std::vector<QString> const seen = m_dialogs->seen();
    std::vector<QString> const asked(seen.begin() + std::ptrdiff_t(boxesBeforeClose), seen.end());
    ASSERT_EQ(asked.size(), 1u) << QStringList(asked.begin(), asked.end()).join("\n").toStdString();
    EXPECT_TRUE(asked[0].startsWith("Could not save: The server refused the layers: Refused for the test. Your changes")) << asked[0].toStdString();
    QJsonObject const written = m_server.runScript("events = client('ana').get('" + projectPath + "/events?blocking=false&timepoint=0').json()\n"
                                                   "result = {'types': [e['type'] for e in events if e['type'] in ('3', '6')]}");
    EXPECT_EQ(written.value("types").toArray(), QJsonArray{}) << "the dataset or its labels were written";
}

// The top bar says while the server cannot be reached, and once it answers again; the remote help is one click away.
TEST_F(RemoteWindowServerTest, TheWindowMarksAnUnreachableServerAndOffersTheRemoteHelp)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    std::string const projectUrl = m_server.projectUrl(created.value("project").toInt());
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    std::vector<QUrl> offered;
    UI::DesktopOpener const previous = UI::setDesktopOpener([&offered](QUrl const& url) {
        offered.push_back(url);
        return true;
    });

    QStringList marks;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView&) {
        auto const* mark = window.findChild<QLabel*>("ServerReachability");
        auto* help = window.findChild<QPushButton*>("RemoteProjectsHelp");
        if (!mark || !help)
        {
            ADD_FAILURE() << "the top bar has no mark of the server or no remote help";
            window.close();
            return;
        }
        marks << (mark->isVisible() ? mark->text() : QString("hidden"));
        m_server.stop();
        if (TestSupport::eventually([mark] { return mark->isVisible(); }, 10000))
            marks << mark->text();
        TestSupport::saveRendering(window, "remote-server-unreachable");
        (void)m_server.restart();
        if (TestSupport::eventually([mark] { return mark->text() != "[Server cannot be reached]"; }, 10000))
            marks << mark->text();
        QPoint const centre = help->rect().center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        {
            QMouseEvent click(type, centre, help->mapToGlobal(centre), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(help, &click);
        }
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    UI::setDesktopOpener(previous);
    EXPECT_EQ(marks, (QStringList{"hidden", "[Server cannot be reached]", "[Server reached again]"}));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], UI::documentationUrl("remote-projects.html"));
}

/// The voxels of the first frame of the label map the server holds as the latest of the layer; empty when it holds none.
std::vector<std::uint8_t> serverLabels(ServerFixture const& server, TeamProject const& team, QString const& layerId)
{
    auto const ana = server.login("ana", "secret-a");
    auto const stored = Network::downloadOmbrelixFile(
        Filesystem::Url(team.url.string() + "/datasets/" + team.dataset + "/layers/" + layerId.toStdString() + "/download"), *ana, nullptr);
    return stored && *stored ? TestSupport::values<std::uint8_t>(*(*stored)->mem(0)) : std::vector<std::uint8_t>();
}

/// The voxels of the first frame of the shown dataset's first label map.
std::vector<std::uint8_t> shownLabels(Project const& project)
{
    return project.currentDataSet ? TestSupport::values<std::uint8_t>(*project.currentDataSet->pixelwise(0)->labelMap->mem(0))
                                  : std::vector<std::uint8_t>();
}

/// Opens the project's first dataset in the Annotation screen and paints on voxel (x, y) with the brush, as a user
/// would; the screen.
AnnotationView& paintInFirstDataset(MainView& view, int x, int y)
{
    Project& project = view.project();
    project.switchDataSetWithProgress(*project.descriptors.front(), &view);
    AnnotationView& screen = view.annotationView();
    QApplication::processEvents();
    TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_F4);
    clickOnVoxel(screen, x, y);
    return screen;
}

/// Clicks Save while a timer on the window's thread fires every `intervalMs`; how often it fired until the save ended.
int ticksWhileSaving(MainView& view, int intervalMs)
{
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(intervalMs);
    TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
    return ticks;
}

// Ben's token runs out while he saves: after five seconds the server refuses the label map once with 401. The window
// goes on meanwhile (a timer on the GUI thread keeps firing) behind the busy dialog, his three-second lock is renewed,
// and the upload sent again after the renewed login carries the whole label map: the server holds what he painted.
TEST_F(RemoteWindowServerTest, ASaveRefusedOnceFor401GoesThroughWholeWhileTheWindowGoesOn)
{
    IO::registerIoAlgorithms();
    // Before the fix the repeat went without its body and waited for the stall time-out.
    std::chrono::seconds const stall = Network::stallTimeout();
    Network::setStallTimeout(std::chrono::seconds(20));
    Utils::ScopeGuard const restore([stall] { Network::setStallTimeout(stall); });
    TeamProject const team = teamProject(m_server, 16);
    m_server.configure(QJsonObject{{"lock_duration", 3}});
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    std::vector<std::uint8_t> painted;
    QString layerId;
    int ticksDuringSave = 0;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        paintInFirstDataset(view, 8, 8);
        painted = shownLabels(project);
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"status", 401}, {"delay", 5},
                                      {"body", R"({"detail": "Token expired"})"}, {"count", 1}});
        ticksDuringSave = ticksWhileSaving(view, 50);
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    ASSERT_NE(painted, std::vector<std::uint8_t>(painted.size(), 0)) << "the brush did not paint";
    EXPECT_GE(ticksDuringSave, 40) << "the window stood still while the label map was uploaded";
    EXPECT_EQ(serverLabels(m_server, team, layerId), painted) << "the server does not hold the painted label map";
    for (QString const& seen : m_dialogs->seen())
        EXPECT_FALSE(seen.startsWith("Could not save")) << seen.toStdString();
}

// Ben's upload hangs (the server holds it for a minute): the busy dialog names it and its Cancel ends it at once. His
// strokes stay, the failure box asks what to do, and Retry saves them whole; meanwhile ana cannot take the dataset.
TEST_F(RemoteWindowServerTest, AHangingUploadShowsABusyDialogWhoseCancelKeepsTheStrokesForARetry)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    std::vector<std::uint8_t> painted;
    QString layerId;
    QString busyText;
    bool anaLocked = true;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        paintInFirstDataset(view, 8, 8);
        painted = shownLabels(project);
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"delay", 60}, {"count", 1}});
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            for (QWidget* shown : QApplication::topLevelWidgets())
                if (auto* busy = qobject_cast<QProgressDialog*>(shown);
                    busy && busy->isVisible() && busyText.isEmpty() && busy->labelText() == "Uploading label map...")
                {
                    busyText = busy->labelText();
                    anaLocked = offGuiThread([&] {
                        auto const ana = m_server.login("ana", "secret-a");
                        return Network::lockDataset(team.url, team.dataset, "AnasToken00001", *ana).has_value();
                    });
                    if (QPushButton* button = busy->findChild<QPushButton*>())
                        TestSupport::clickOn(button);
                }
        });
        cancel.start(200);
        // The failure box is answered Retry: by then the held upload is gone.
        m_dialogs.emplace(QMessageBox::Retry);
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    ASSERT_NE(painted, std::vector<std::uint8_t>(painted.size(), 0)) << "the brush did not paint";
    EXPECT_EQ(busyText, "Uploading label map...");
    EXPECT_FALSE(anaLocked) << "ana took the dataset while ben's upload ran";
    std::vector<QString> const seen = m_dialogs->seen();
    ASSERT_FALSE(seen.empty()) << "the cancelled save was taken for a success";
    EXPECT_TRUE(seen.front().startsWith("Could not save: ")) << seen.front().toStdString();
    EXPECT_EQ(serverLabels(m_server, team, layerId), painted) << "the retry did not save the strokes";
}

/// How many versions of the layer's label map the server keeps for the team's dataset.
int storedVersions(ServerFixture const& server, TeamProject const& team, QString const& layerId)
{
    return server
        .runScript("result = {'n': len(client('ana').get('" + team.path + "/datasets/" + team.dataset + "/layers/" + layerId.toStdString() +
                   "?all_versions=true').json())}")
        .value("n")
        .toInt(-1);
}

// Ben saves the first label map of a new 160 x 160 x 40 dataset while the server holds the upload's answer (having
// stored the labels at once, as a proxy that holds answers does). The window answers meanwhile: a timer on its thread
// every 20 ms keeps firing, and his five-second lock is renewed all along, so it never lapses. The server holds the
// label map once.
TEST_F(RemoteWindowServerTest, AFirstSaveOfANewDatasetThroughAHeldAnswerLeavesTheWindowAnswering)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 160, 40);
    m_server.configure(QJsonObject{{"lock_duration", 5}});
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    std::vector<std::uint8_t> painted;
    QString layerId;
    int ticksDuringSave = 0;
    bool lockLapsed = false;
    bool lockHeldAfter = false;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        paintInFirstDataset(view, 8, 8);
        painted = shownLabels(project);
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        DataSet& shown = *project.currentDataSet;
        auto const watched = shown.lockChanged.connect([&shown, &lockLapsed] { lockLapsed = lockLapsed || !shown.hasLock(); });
        m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"hold", 12}, {"count", 1}});
        ticksDuringSave = ticksWhileSaving(view, 20);
        lockHeldAfter = shown.hasLock();
        watched->disconnect();
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    ASSERT_NE(painted, std::vector<std::uint8_t>(painted.size(), 0)) << "the brush did not paint";
    EXPECT_GE(ticksDuringSave, 40) << "the window stood still while the upload's answer was held";
    EXPECT_FALSE(lockLapsed) << "the lock lapsed while the upload's answer was held";
    EXPECT_TRUE(lockHeldAfter);
    EXPECT_EQ(storedVersions(m_server, team, layerId), 1);
    EXPECT_EQ(serverLabels(m_server, team, layerId), painted) << "the server does not hold the painted label map";
    for (QString const& seen : m_dialogs->seen())
        EXPECT_FALSE(seen.startsWith("Could not save")) << seen.toStdString();
}

// Ben's save reaches the server, but its answer is lost on the way back: the connection ends once the server has stored
// the label map. The window asks the server before it says anything: it holds his labels, so the save is done without a
// box and stored once. When the server cannot be asked at once either, the box says so, and its Retry asks first and
// sends nothing again.
TEST_F(RemoteWindowServerTest, ASaveWhoseAnswerIsLostIsFoundOnTheServerAndStoredOnce)
{
    IO::registerIoAlgorithms();
    struct Case
    {
        char const* what;
        bool askingFails;
    };
    for (Case const& c : {Case{"answer lost", false}, Case{"answer lost and the server not asked", true}})
    {
        SCOPED_TRACE(c.what);
        m_server.clearFaults();
        TeamProject const team = teamProject(m_server, 16);
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
        std::vector<QString> boxes;
        std::vector<std::uint8_t> painted;
        QString layerId;
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            Project& project = view.project();
            paintInFirstDataset(view, 8, 8);
            painted = shownLabels(project);
            layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
            m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"reset", "after"}, {"count", 1}});
            if (c.askingFails)
                m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+/download"}, {"status", 503}, {"count", 1}});
            // Retry once, then Discard: a save that keeps failing cannot ask for ever.
            QtHelpers::DialogAnswerer previous = QtHelpers::setDialogAnswerer([&boxes](QtHelpers::DialogRequest const& request) {
                boxes.push_back(request.title + ": " + request.text);
                QtHelpers::DialogAnswer answer;
                answer.code = boxes.size() == 1 ? QMessageBox::Retry : QMessageBox::Discard;
                return std::optional(answer);
            });
            TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
            QtHelpers::setDialogAnswerer(std::move(previous));
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
        ASSERT_NE(painted, std::vector<std::uint8_t>(painted.size(), 0)) << "the brush did not paint";
        if (c.askingFails)
        {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes[0].contains("whether it stored them could not be found out")) << boxes[0].toStdString();
        }
        else
            EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        EXPECT_EQ(storedVersions(m_server, team, layerId), 1) << "the label map was stored twice";
        EXPECT_EQ(serverLabels(m_server, team, layerId), painted) << "the server does not hold the painted label map";
    }
}

/// The boxes of a change the connection lost: one that starts with `start` and says `says` when the change was `told`,
/// else none.
void expectToldOnceOrNot(std::vector<QString> const& seen, bool told, QString const& start, QString const& says)
{
    if (!told)
    {
        EXPECT_TRUE(seen.empty()) << seen.front().toStdString();
        return;
    }
    ASSERT_EQ(seen.size(), 1u) << "the lost change was not told once";
    EXPECT_TRUE(seen[0].startsWith(start)) << seen[0].toStdString();
    EXPECT_TRUE(seen[0].contains(says)) << seen[0].toStdString();
}

// Ben sets a dataset's quality in the Database screen while the connection breaks: the change is lost before the
// server serves it, or stored with its answer lost. The first is told in a box and the panel shows again what the
// server holds; the second is taken as done, without a box.
TEST_F(RemoteWindowServerTest, ATagChangeTheConnectionLosesIsToldAndThePanelShowsWhatTheServerHolds)
{
    struct Case
    {
        char const* reset;
        QString stored;
        bool told;
    };
    for (Case const& c : {Case{"before", "good", true}, Case{"after", "bad", false}})
    {
        SCOPED_TRACE(c.reset);
        m_server.clearFaults();
        m_dialogs.reset();
        m_dialogs.emplace();
        QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
        std::string const projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
        std::string const datasetPath = projectPath + "/datasets/" + std::to_string(created.value("datasets").toArray().at(0).toInt());
        m_server.runScript("assert client('ana').put('" + projectPath + "/permissions/ben', {'can_annotate': True, 'can_edit_data': True}).status in (200, 204)\nresult = {}");
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

        QString before;
        QString shown;
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            Project& project = view.project();
            AppTests::clickFirstDatabaseTile(view);
            std::size_t const quality = *project.tagSystem().tagIndexByName("quality");
            auto* tags = window.findChild<TagSelector*>("PreviewTagSelector");
            if (!tags)
            {
                ADD_FAILURE() << "the Database screen shows no tags";
                window.close();
                return;
            }
            auto* box = static_cast<QComboBox*>(tags->editor(quality));
            before = box->currentText();
            m_server.addFault(QJsonObject{{"route", "/datasets/[0-9]+$"}, {"method", "PUT"}, {"reset", c.reset}, {"count", 1}});
            TestSupport::pressKeyOn(box, Qt::Key_Down);
            DataDescriptor const& dataset = *project.descriptors.front();
            TestSupport::eventually([&] { return project.tagSystem().tagTypes()[quality].enumValues.at(dataset.tagValues.values().at(quality).enumIndex).name == c.stored; });
            QApplication::processEvents();
            shown = box->currentText();
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{m_server.projectUrl(created.value("project").toInt()), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
        EXPECT_EQ(before, "good");
        EXPECT_EQ(shown, c.stored) << "the panel does not show what the server holds";
        expectToldOnceOrNot(m_dialogs->seen(), c.told, "Change not saved: The tag \"quality\" of the dataset", "The server holds \"good\"");
        QJsonObject const held = m_server.runScript(
            "result = {'v': [t['value'] for t in client('ana').get('" + datasetPath + "').json()['tags'] if t['name'] == 'quality'][0]}");
        EXPECT_EQ(held.value("v").toString(), c.stored);
    }
}

// Ben types a comment on the annotation screen while the connection breaks: after the server stored it (its answer
// lost), or before the server served it. The window reads the dataset back before it says anything: the first is
// done without a box, the second is told with what the server holds, which the box shows again. Either way the
// comment goes out once: the edit losing its focus to the busy dialog or to the box sends nothing more.
TEST_F(RemoteWindowServerTest, ACommentWhoseAnswerIsLostIsReadBackAndSentOnce)
{
    IO::registerIoAlgorithms();
    struct Case
    {
        char const* reset;
        QString stored;
        bool told;
    };
    for (Case const& c : {Case{"after", "looked at", false}, Case{"before", "", true}})
    {
        SCOPED_TRACE(c.reset);
        m_server.clearFaults();
        m_dialogs.reset();
        m_dialogs.emplace();
        TeamProject const team = teamProject(m_server, 16);
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
        QString shown;
        int changes = -1;
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            Project& project = view.project();
            project.switchDataSetWithProgress(*project.descriptors.front(), &view);
            QApplication::processEvents();
            auto* edit = window.findChild<QLineEdit*>("CommentEdit");
            if (!edit || !edit->isVisible())
            {
                ADD_FAILURE() << "the annotation screen shows no comment";
                window.close();
                return;
            }
            m_server.addFault(QJsonObject{{"route", "/datasets/[0-9]+$"}, {"method", "PUT"}, {"reset", c.reset}, {"count", 1}});
            window.activateWindow();
            edit->setFocus();
            TestSupport::typeQuickly(edit, "looked at");
            TestSupport::pressKeyOn(edit, Qt::Key_Return);
            DataDescriptor const& dataset = *project.descriptors.front();
            TestSupport::eventually([&] { return dataset.comments == c.stored && (c.told ? !m_dialogs->seen().empty() : true); });
            // The focus goes elsewhere, as when the user clicks on the image.
            view.annotationView().displayWidget()->setFocus();
            QApplication::processEvents();
            shown = edit->text();
            // Each change of the dataset's record is an event; the window's own view settings follow when it closes.
            changes = m_server
                          .runScript("result = {'n': len([e for e in client('ana').get('" + team.path +
                                     "/events?blocking=false&timepoint=0').json() if e['type'] == '3'])}")
                          .value("n")
                          .toInt(-1);
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
        EXPECT_EQ(shown, c.told ? QString() : c.stored) << "the comment box does not show what the server holds";
        EXPECT_EQ(changes, c.told ? 0 : 1) << "the comment was sent again";
        expectToldOnceOrNot(m_dialogs->seen(), c.told, "Change not saved: The comment of the dataset", "the server has not made the change");
        EXPECT_EQ(m_server.runScript("result = {'v': client('ana').get('" + team.path + "/datasets/" + team.dataset + "').json()['comments']}")
                      .value("v")
                      .toString(),
                  c.stored);
    }
}

// Ben ticks the "reviewed" box of a dataset and the connection is reset before the server has the change: when the box
// saying so opens, the tick is already gone, as the server holds "no".
TEST_F(RemoteWindowServerTest, ATickTheServerDidNotTakeIsGoneWhenTheBoxSaysSo)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    std::string const projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
    std::string const datasetPath = projectPath + "/datasets/" + std::to_string(created.value("datasets").toArray().at(0).toInt());
    m_server.runScript("assert client('ana').put('" + projectPath + "/permissions/ben', {'can_annotate': True, 'can_edit_data': True}).status in (200, 204)\nresult = {}");
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    TagSelector* tags = nullptr;
    std::size_t reviewed = 0;
    std::optional<bool> tickedWhenTold;
    QString told;
    QtHelpers::DialogAnswerer const previous =
        QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::MessageBox, [&](QtHelpers::DialogRequest const& request) {
            if (request.title != "Change not saved")
                return previous(request);
            told = request.text;
            tickedWhenTold = static_cast<QCheckBox*>(tags->editor(reviewed))->isChecked();
            return std::optional(AppTests::answerCode(QMessageBox::Ok));
        });
    Utils::ScopeGuard const restore([&previous] { QtHelpers::setDialogAnswerer(previous); });
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        AppTests::clickFirstDatabaseTile(view);
        reviewed = *view.project().tagSystem().tagIndexByName("reviewed");
        tags = window.findChild<TagSelector*>("PreviewTagSelector");
        m_server.addFault(QJsonObject{{"route", "/datasets/[0-9]+$"}, {"method", "PUT"}, {"reset", "before"}, {"count", 1}});
        TestSupport::pressKeyOn(tags->editor(reviewed), Qt::Key_Space);
        TestSupport::eventually([&] { return tickedWhenTold.has_value(); });
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{m_server.projectUrl(created.value("project").toInt()), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_TRUE(told.contains("The server holds \"no\"")) << told.toStdString();
    EXPECT_EQ(tickedWhenTold, std::optional(false)) << "the box opened while the box still showed the tick the server does not hold";
    QJsonObject const held = m_server.runScript(
        "result = {'v': [t['value'] for t in client('ana').get('" + datasetPath + "').json()['tags'] if t['name'] == 'reviewed'][0]}");
    EXPECT_EQ(held.value("v"), QJsonValue(false));
}

// The event polls of ana's window fail, and the next one is held by the server, while her other requests are
// answered: once her tag change is answered, the top bar says that the server is reached again, without waiting for
// the held poll. The server holds her change.
TEST_F(RemoteWindowServerTest, AnAnswerToAnyRequestTellsThatTheServerIsReachedAgain)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    std::string const projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
    std::string const datasetPath = projectPath + "/datasets/" + std::to_string(created.value("datasets").toArray().at(0).toInt());
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    QStringList marks;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        auto const* mark = window.findChild<QLabel*>("ServerReachability");
        AppTests::clickFirstDatabaseTile(view);
        m_server.addFault(QJsonObject{{"route", "/events\\?"}, {"reset", "before"}, {"count", 1}});
        m_server.addFault(QJsonObject{{"route", "/events\\?"}, {"delay", 8}});
        // An event ends the poll the server holds: the next one is the first to fail.
        m_server.runScript("assert client('ana').put('" + datasetPath + "', {'name': 'renamed'}).status in (200, 204)\nresult = {}");
        if (TestSupport::eventually([mark] { return mark->isVisible(); }, 10000))
            marks << mark->text();
        auto* tags = window.findChild<TagSelector*>("PreviewTagSelector");
        auto* box = static_cast<QComboBox*>(tags->editor(*view.project().tagSystem().tagIndexByName("quality")));
        TestSupport::pressKeyOn(box, Qt::Key_Down);
        if (TestSupport::eventually([mark] { return mark->text() != "[Server cannot be reached]"; }, 3000))
            marks << mark->text();
        m_server.clearFaults();
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{m_server.projectUrl(created.value("project").toInt()), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(marks, (QStringList{"[Server cannot be reached]", "[Server reached again]"}));
    QJsonObject const held = m_server.runScript(
        "result = {'v': [t['value'] for t in client('ana').get('" + datasetPath + "').json()['tags'] if t['name'] == 'quality'][0]}");
    EXPECT_EQ(held.value("v").toString(), "bad");
}

// Ben's save is refused (the server is away, or ana took his right to annotate) and he discards: his window shows the
// labels ana saved, and nothing he discarded reaches the server later, not even with his next stroke.
TEST_F(RemoteWindowServerTest, DiscardShowsWhatTheServerHoldsAndNothingDiscardedIsUploadedLater)
{
    IO::registerIoAlgorithms();
    struct Case
    {
        char const* what;
        bool rightRemoved;
    };
    for (Case const& c : {Case{"outage", false}, Case{"right removed", true}})
    {
        SCOPED_TRACE(c.what);
        m_dialogs.reset();
        m_dialogs.emplace(QMessageBox::Discard);
        m_server.clearFaults();
        TeamProject const team = teamProject(m_server, 24);
        // Ana's labels: a Tumour (2) voxel at voxel 0.
        QJsonObject const anas = m_server.runScript(
            "c = client('ana')\np = c.get('" + team.path + "').json()\nresult = {'layer': p['layers'][0]['id'], 'revision': p['revision']}");
        QString const layerId = QString::number(anas.value("layer").toInt());
        {
            auto const ana = m_server.login("ana", "secret-a");
            std::vector<std::uint8_t> voxels(24 * 24 * 2, 0);
            voxels[0] = 2;
            SharedImageSet labels(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(24, 24, 2), voxels, Eigen::Vector3d(1.0, 1.0, 2.5)));
            labels.setModality(Data::Modality::Label);
            ASSERT_TRUE(Network::lockDataset(team.url, team.dataset, "AnasToken00001", *ana));
            ASSERT_TRUE(Network::saveLabelMap(Filesystem::Url(team.url.string() + "/datasets/" + team.dataset + "/layers/" + layerId.toStdString()),
                                              labels, true, anas.value("revision").toInt(), "AnasToken00001", *ana, nullptr));
            ASSERT_TRUE(Network::unlockDataset(team.url, team.dataset, "AnasToken00001", *ana));
        }
        std::vector<std::uint8_t> const anasLabels = serverLabels(m_server, team, layerId);
        ASSERT_EQ(anasLabels.at(0), 2);
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

        std::vector<std::uint8_t> discarded;
        std::vector<std::uint8_t> shownAfterDiscard;
        std::vector<std::uint8_t> secondStroke;
        bool refused = false;
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            Project& project = view.project();
            AnnotationView& screen = paintInFirstDataset(view, 6, 6);
            discarded = shownLabels(project);
            if (c.rightRemoved)
            {
                m_server.runScript("assert client('ana').put('" + team.path + "/permissions/ben', {'can_add_data': True}).status in (200, 204)\n"
                                   "result = {}");
                TestSupport::eventually([&project] { return !project.permissions.canAnnotate; });
            }
            else
                m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"status", 503}});
            TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
            for (QString const& seen : m_dialogs->seen())
                refused = refused || seen.startsWith("Could not save");
            shownAfterDiscard = shownLabels(project);
            TestSupport::saveRendering(window, QString("remote-discarded-") + (c.rightRemoved ? "right-removed" : "outage"));
            if (!c.rightRemoved)
            {
                m_server.clearFaults();
                clickOnVoxel(screen, 18, 18);
                secondStroke = shownLabels(project);
                TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
            }
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
        ASSERT_NE(discarded, anasLabels) << "the brush did not paint";
        EXPECT_TRUE(refused) << "the save was not refused";
        EXPECT_EQ(shownAfterDiscard, anasLabels) << "the discarded stroke stays on screen";
        std::vector<std::uint8_t> const stored = serverLabels(m_server, team, layerId);
        if (c.rightRemoved)
        {
            EXPECT_EQ(stored, anasLabels);
            continue;
        }
        ASSERT_NE(secondStroke, anasLabels) << "the second stroke did not paint";
        EXPECT_EQ(stored, secondStroke) << "the server does not hold ana's labels with the second stroke alone";
        for (std::size_t i = 0; i < discarded.size() && i < stored.size(); ++i)
            if (discarded[i] != anasLabels[i] && secondStroke[i] == anasLabels[i])
            {
                EXPECT_EQ(stored[i], anasLabels[i]) << "the discarded stroke reached the server at voxel " << i;
                break;
            }
    }
}

// Ana takes ben's right to annotate, or makes the dataset read-only, while he has unsaved strokes: his window says
// what went and what it means, without an "Unhandled event" box or advice to open the project again, and his Save
// offers to export the strokes.
TEST_F(RemoteWindowServerTest, ARightTakenOrADatasetMadeReadOnlyIsExplainedAndTheStrokesCanBeExported)
{
    IO::registerIoAlgorithms();
    struct Case
    {
        char const* what;
        char const* anasChange;
        char const* explained;
    };
    std::vector<Case> const cases{
        {"annotate taken", "assert c.put(team + '/permissions/ben', {'can_add_data': True}).status in (200, 204)",
         "Your rights changed: Your rights in this project changed on the server. You may no longer annotate (save label maps, landmarks and "
         "boxes). You may now add datasets. Your unsaved changes to \"case\" stay on screen but cannot be saved in the project: Save offers to export them to a file, which "
         "someone with the right to annotate can import."},
        {"made read-only", "assert c.put(team + '/datasets/' + dataset, {'readonly': True}).status in (200, 204)",
         "Could not save: The layers cannot be saved: The dataset &quot;case&quot; has been made read-only, so your changes cannot be saved in "
         "it. Your changes are kept on screen."},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_dialogs.reset();
        m_dialogs.emplace(QMessageBox::Discard);
        TeamProject const team = teamProject(m_server, 16);
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            Project& project = view.project();
            paintInFirstDataset(view, 8, 8);
            m_server.runScript("c = client('ana')\nteam = '" + team.path + "'\ndataset = '" + team.dataset + "'\n" + c.anasChange + "\nresult = {}");
            TestSupport::eventually([&] { return !project.permissions.canAnnotate || project.descriptors.front()->readOnly; });
            QApplication::processEvents();
            TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
        std::vector<QString> const seen = m_dialogs->seen();
        QString const all = QStringList(seen.begin(), seen.end()).join("\n");
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](QString const& text) { return text.startsWith(c.explained); })) << all.toStdString();
        EXPECT_FALSE(all.contains("Unhandled event")) << all.toStdString();
        EXPECT_FALSE(all.contains("pen it again")) << all.toStdString();
        EXPECT_FALSE(all.contains("The server refused")) << "no request was sent, yet the server is blamed: " << all.toStdString();
        EXPECT_TRUE(all.contains("Could not save: ")) << "the save did not offer to export the strokes";
    }
}

/// The Export screen's options the server project keeps in its metadata (their XML text), read as ana.
QString keptExportOptions(ServerFixture const& server, TeamProject const& team)
{
    return server.runScript("result = {'kept': client('ana').get('" + team.path + "/meta_data').json().get('exportOptions', '')}")
        .value("kept")
        .toString();
}

/// Types `folder` over the output folder of the Export screen, as a user does.
void typeExportFolder(MainView& view, QString const& folder)
{
    TestSupport::clickOn(view.findChild<QPushButton*>("SwitchToExport"));
    auto* path = view.findChild<QLineEdit*>("lineEditPath");
    path->setFocus();
    TestSupport::pressKeyOn(path, Qt::Key_A, Qt::ControlModifier);
    TestSupport::typeQuickly(path, folder);
}

// Ben types an output folder into the Export screen and closes his window: the server project keeps it, and ana's
// window starts with it. Ana closes hers untouched after ben stored other options meanwhile from elsewhere: his stay.
TEST_F(RemoteWindowServerTest, ExportScreenChangesAreKeptOnTheServerAndAnUntouchedScreenWritesNothing)
{
    TeamProject const team = teamProject(m_server);
    {
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            typeExportFolder(view, "/data/exports/ben");
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    }
    EXPECT_TRUE(keptExportOptions(m_server, team).contains("/data/exports/ben")) << keptExportOptions(m_server, team).toStdString();

    QString shownToAna;
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        TestSupport::clickOn(view.findChild<QPushButton*>("SwitchToExport"));
        shownToAna = view.findChild<QLineEdit*>("lineEditPath")->text();
        m_server.runScript("c = client('ben')\nm = c.get('" + team.path + "/meta_data').json()\n"
                           "m['exportOptions'] = m['exportOptions'].replace('/data/exports/ben', '/data/exports/elsewhere')\n"
                           "assert c.put('" + team.path + "/meta_data', m).status in (200, 204)\nresult = {}");
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(shownToAna, "/data/exports/ben");
    EXPECT_TRUE(keptExportOptions(m_server, team).contains("/data/exports/elsewhere")) << "ana's untouched screen wrote over the options";
}

/// Answers every message box as `answer` gives it, recording "title: text" and the box's details after " | "; other
/// requests go to the answerer installed before. Installed for its lifetime.
class AnsweredBoxes
{
public:
    explicit AnsweredBoxes(std::function<int(QString const& title)> answer)
    {
        m_previous = QtHelpers::setDialogAnswerer([this, answer = std::move(answer)](QtHelpers::DialogRequest const& request) {
            if (request.kind != QtHelpers::DialogRequest::Kind::MessageBox)
                return m_previous ? m_previous(request) : std::nullopt;
            auto const* box = qobject_cast<QMessageBox const*>(request.widget);
            QString const details = box ? box->detailedText() : QString();
            seen.push_back(request.title + ": " + request.text + (details.isEmpty() ? QString() : " | " + details));
            QtHelpers::DialogAnswer result;
            result.code = answer(request.title);
            return std::optional(result);
        });
    }
    ~AnsweredBoxes() { QtHelpers::setDialogAnswerer(std::move(m_previous)); }
    AnsweredBoxes(AnsweredBoxes const&) = delete;
    AnsweredBoxes& operator=(AnsweredBoxes const&) = delete;

    std::vector<QString> seen;

private:
    QtHelpers::DialogAnswerer m_previous;
};

/// Answers Close Project's question with Retry once the server's faults are gone, any other box with OK.
std::function<int(QString const&)> retryClosingWithoutFaults(ServerFixture const& server)
{
    return [&server](QString const& title) {
        if (title != "Close Project")
            return int(QMessageBox::Ok);
        server.clearFaults();
        return int(QMessageBox::Retry);
    };
}

// Ben changes the output folder on the Export screen while the server refuses the project metadata, or loses the
// answer to its write without storing it. Save, on the Annotation screen, says which options were not stored and why,
// and nothing says they were; closing asks with the reason, and its Retry, once the server takes writes again, stores them.
TEST_F(RemoteWindowServerTest, ExportOptionsTheServerDidNotStoreAreToldWithTheReasonAndStoredByTheRetry)
{
    struct Case
    {
        char const* what;
        QJsonObject fault;
        char const* why;
    };
    for (Case const& c : {Case{"refused", {{"route", "/meta_data$"}, {"method", "PUT"}, {"status", 500}}, "Internal Server Error"},
                          Case{"answer lost", {{"route", "/meta_data$"}, {"method", "PUT"}, {"reset", "before"}}, "the server has not made the change"}})
    {
        SCOPED_TRACE(c.what);
        m_server.clearFaults();
        TeamProject const team = teamProject(m_server);
        QString keptWhileRefused;
        AnsweredBoxes boxes(retryClosingWithoutFaults(m_server));
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            typeExportFolder(view, "/data/exports/ben");
            m_server.addFault(c.fault);
            // A remote project's Save is on the Annotation screen.
            TestSupport::clickOn(view.findChild<QPushButton*>("SwitchToDetail"));
            TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
            keptWhileRefused = keptExportOptions(m_server, team);
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
        EXPECT_FALSE(keptWhileRefused.contains("/data/exports/ben"));
        QString const notStored = QString("The export options could not be stored on the server: The server did not store the project metadata: ");
        ASSERT_EQ(boxes.seen.size(), 2u) << QStringList(boxes.seen.begin(), boxes.seen.end()).join("\n").toStdString();
        EXPECT_TRUE(boxes.seen[0].startsWith("Save Project: Errors when saving the project. | " + notStored)) << boxes.seen[0].toStdString();
        EXPECT_TRUE(boxes.seen[0].contains(c.why)) << boxes.seen[0].toStdString();
        EXPECT_TRUE(boxes.seen[1].startsWith("Close Project: The project could not be saved:\n" + notStored)) << boxes.seen[1].toStdString();
        EXPECT_TRUE(boxes.seen[1].contains(c.why)) << boxes.seen[1].toStdString();
        EXPECT_TRUE(keptExportOptions(m_server, team).contains("/data/exports/ben")) << "the retry did not store the options";
    }
}

/// The names of the windowing presets the server project keeps, over all modalities, read as ana.
QStringList keptPresetNames(ServerFixture const& server, TeamProject const& team)
{
    return server
        .runScript("w = client('ana').get('" + team.path + "/meta_data').json().get('ui_settings', {}).get('windowing_presets', {})\n"
                   "result = {'names': [p['name'] for presets in w.values() for p in presets]}")
        .value("names")
        .toVariant()
        .toStringList();
}

// Ana adds a windowing preset for the modality and steps to the next dataset with the arrow key while the server
// refuses the project metadata: the row under the top bar says the preset was not stored and why, once, without a
// box, and the preset is still offered for the next dataset. Stepping on once the server takes writes again stores it.
// A preset the server refuses as she closes the window is asked about with the reason, and Retry stores it.
TEST_F(RemoteWindowServerTest, APresetTheServerDidNotStoreIsToldUnderTheTopBarOnceAndStoredAtTheNextSwitch)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    uploadOpenableDataset(m_server, team.path);
    AnsweredBoxes boxes(retryClosingWithoutFaults(m_server));
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    QString told;
    bool toldAgain = true;
    std::vector<std::string> offered;
    QStringList keptWhileRefused;
    QStringList keptBeforeClosing;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        AnnotationView& screen = view.annotationView();
        auto const step = [&](Qt::Key arrow) {
            DataDescriptor const* const before = &project.currentDataSet->descriptor;
            TestSupport::pressKeyOn(screen.displayWidget(), arrow);
            return TestSupport::eventually([&] { return project.currentDataSet && &project.currentDataSet->descriptor != before; });
        };
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        screen.addWindowingPreset({"Lung", 1500, -600}, true);
        m_server.addFault(QJsonObject{{"route", "/meta_data$"}, {"method", "PUT"}, {"status", 500}});
        auto* notice = view.findChild<QLabel*>("ConfigurationNotice");
        if (!step(Qt::Key_Right))
        {
            ADD_FAILURE() << "the arrow key did not open the next dataset";
            window.close();
            return;
        }
        told = notice->isVisibleTo(&view) ? notice->text() : QString();
        TestSupport::saveRendering(window, "remote-preset-not-stored");
        for (DisplayOptions2d::WindowLevelPreset const& preset :
             project.currentDataSet->image->components().getOrCreate<DisplayOptions2d>().windowLevelPresets())
            offered.push_back(preset.name);
        keptWhileRefused = keptPresetNames(m_server, team);
        notice->hide();
        EXPECT_TRUE(step(Qt::Key_Left));
        toldAgain = notice->isVisibleTo(&view);
        m_server.clearFaults();
        EXPECT_TRUE(step(Qt::Key_Right));
        toldAgain = toldAgain || notice->isVisibleTo(&view);
        keptBeforeClosing = keptPresetNames(m_server, team);

        screen.addWindowingPreset({"Bone", 2000, 500}, true);
        m_server.addFault(QJsonObject{{"route", "/meta_data$"}, {"method", "PUT"}, {"reset", "before"}});
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_TRUE(told.startsWith("The windowing presets you added were not stored on the server: HttpCode Internal Server Error.")) << told.toStdString();
    EXPECT_FALSE(toldAgain) << "told again at the next switch, or once the preset was stored";
    EXPECT_EQ(offered, std::vector<std::string>{"Lung"}) << "the preset is no longer offered";
    EXPECT_TRUE(keptWhileRefused.isEmpty()) << keptWhileRefused.join(", ").toStdString();
    EXPECT_EQ(keptBeforeClosing, QStringList{"Lung"});
    ASSERT_EQ(boxes.seen.size(), 1u) << "a box at a switch, or none at closing: " << QStringList(boxes.seen.begin(), boxes.seen.end()).join("\n").toStdString();
    EXPECT_TRUE(boxes.seen[0].startsWith("Close Project: The project could not be saved:\nThe windowing presets you added were not stored on the server: "
                                         "the server's answer did not come"))
        << boxes.seen[0].toStdString();
    EXPECT_EQ(keptPresetNames(m_server, team), (QStringList{"Lung", "Bone"}));
}

// A preset the server refused as ana closes the window, discarded in Close Project's question: nothing writes it as
// the window goes, also when the server would take it by then.
TEST_F(RemoteWindowServerTest, APresetDiscardedAtClosingIsNotWrittenAsTheWindowGoes)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    uploadOpenableDataset(m_server, team.path);
    AnsweredBoxes boxes([this](QString const& title) {
        m_server.clearFaults();
        return int(title == "Close Project" ? QMessageBox::Discard : QMessageBox::Ok);
    });
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        view.project().switchDataSetWithProgress(*view.project().descriptors.front(), &view);
        view.annotationView().addWindowingPreset({"Lung", 1500, -600}, true);
        m_server.addFault(QJsonObject{{"route", "/meta_data$"}, {"method", "PUT"}, {"status", 500}});
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    ASSERT_EQ(boxes.seen.size(), 1u) << QStringList(boxes.seen.begin(), boxes.seen.end()).join("\n").toStdString();
    EXPECT_TRUE(boxes.seen[0].startsWith("Close Project: The project could not be saved:\nThe windowing presets")) << boxes.seen[0].toStdString();
    EXPECT_EQ(keptPresetNames(m_server, team), QStringList{}) << "the discarded preset was stored as the window went";
}

// Ana saved a Tumour (2) voxel and a Liver voxel, then deleted Tumour. Ben's export from the Export screen writes the
// Tumour voxel as background and says so; his rescue file (an older Liver stroke) imported through the Import tool
// merges into what the server holds: ana's Liver voxel survives his save.
TEST_F(RemoteWindowServerTest, ADeletedLabelIsLeftOutOfTheExportAndTheRescueImportMergesIntoTheServersLabels)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    QJsonObject const record = m_server.runScript("p = client('ana').get('" + team.path + "').json()\nresult = {'layer': p['layers'][0]['id'], 'revision': p['revision']}");
    QString const layerId = QString::number(record.value("layer").toInt());
    auto const frameOf = [](std::vector<std::uint8_t> const& voxels) {
        auto labels = std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(16, 16, 2), voxels, Eigen::Vector3d(1.0, 1.0, 2.5)));
        labels->setModality(Data::Modality::Label);
        return labels;
    };
    std::vector<std::uint8_t> anas(16 * 16 * 2, 0);
    anas[20] = 2;
    anas[40] = 1;
    {
        auto const ana = m_server.login("ana", "secret-a");
        ASSERT_TRUE(Network::lockDataset(team.url, team.dataset, "AnasToken00001", *ana));
        ASSERT_TRUE(Network::saveLabelMap(Filesystem::Url(team.url.string() + "/datasets/" + team.dataset + "/layers/" + layerId.toStdString()),
                                          *frameOf(anas), true, record.value("revision").toInt(), "AnasToken00001", *ana, nullptr));
        ASSERT_TRUE(Network::unlockDataset(team.url, team.dataset, "AnasToken00001", *ana));
    }
    m_server.runScript("c = client('ana')\np = c.get('" + team.path + "').json()\n"
                       "p['layers'][0]['dadoru'] = [l for l in p['layers'][0]['dadoru'] if l['value'] != 2]\n"
                       "assert c.put('" + team.path + "', p).status in (200, 204)\nresult = {}");
    QTemporaryDir folder;
    QString const rescue = folder.filePath("rescue.oxf");
    std::vector<std::uint8_t> bens(16 * 16 * 2, 0);
    for (int voxel : {0, 1, 2, 3})
        bens[std::size_t(voxel)] = 1;
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*frameOf(bens), rescue, false, nullptr));
    QString const output = folder.filePath("export");

    m_dialogs.reset();
    std::vector<QString> seen;
    QtHelpers::DialogAnswerer const previous = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) {
        seen.push_back(request.title + ": " + request.text);
        QtHelpers::DialogAnswer answer;
        if (request.kind == QtHelpers::DialogRequest::Kind::OpenFile)
            answer.paths = QStringList{rescue};
        answer.code = QMessageBox::Yes;    // create the folder; Merge
        return std::optional(answer);
    });
    Utils::ScopeGuard const restore([&previous] { QtHelpers::setDialogAnswerer(previous); });
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    std::vector<std::uint8_t> shownAfterImport;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        TestSupport::clickOn(view.findChild<QPushButton*>("SwitchToExport"));
        auto* path = view.findChild<QLineEdit*>("lineEditPath");
        path->setFocus();
        TestSupport::pressKeyOn(path, Qt::Key_A, Qt::ControlModifier);
        TestSupport::typeQuickly(path, output);
        TestSupport::clickOn(view.findChild<QPushButton*>("pushButtonRunExport"));

        Project& project = view.project();
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        AnnotationView& screen = view.annotationView();
        QApplication::processEvents();
        // The tool list: Import lies past the rows that have keys.
        screen.panel().dropdown()->setCurrentIndex(screen.panel().dropdown()->findText("Import"));
        QApplication::processEvents();
        auto* chooseFile = view.findChild<QPushButton*>("SelectFile");
        TestSupport::clickOn(chooseFile);
        // Draw Contour has an "ImportButton" of its own: the one beside the file button.
        TestSupport::clickOn(chooseFile->parentWidget()->findChild<QPushButton*>("ImportButton"));
        shownAfterImport = shownLabels(project);
        TestSupport::saveRendering(window, "remote-rescue-imported");
        // Ana's Tumour voxel is no label's since she deleted Tumour, and no label map holding such a value is saved:
        // ben sets it to background first, as the Replace Values tool does.
        DataSet::PixelwiseData& layer = *project.currentDataSet->pixelwise(0);
        auto* const voxels = static_cast<std::uint8_t*>(layer.labelMap->mem(0)->data());
        std::replace(voxels, voxels + layer.labelMap->mem(0)->byteSize(), std::uint8_t(2), std::uint8_t(0));
        layer.labelMap->get(0)->setDirtyMem();
        layer.incrementDataTimestamp();
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    QString const all = QStringList(seen.begin(), seen.end()).join("\n");

    EXPECT_TRUE(all.contains("Voxels of labels that the layer no longer defines were written as background: case (value 2: 1 voxel).")) << all.toStdString();
    QStringList written;
    for (QString const& name : QDir(output).entryList({"*-labels.mhd"}, QDir::Files, QDir::Name))
        written << name;
    ASSERT_EQ(written.size(), 1) << "no label file was exported: " << QDir(output).entryList(QDir::Files).join(", ").toStdString();
    std::unique_ptr<SharedImageSet> const exported = IO::loadSharedImageSetFromPath(output + "/" + written[0], {}, {}, nullptr);
    ASSERT_TRUE(exported);
    std::vector<std::uint8_t> const exportedVoxels = TestSupport::values<std::uint8_t>(*exported->mem(0));
    EXPECT_EQ(std::count(exportedVoxels.begin(), exportedVoxels.end(), 2), 0) << "the deleted label was exported";
    EXPECT_EQ(std::count(exportedVoxels.begin(), exportedVoxels.end(), 1), 1) << "ana's Liver voxel is missing from the export";

    EXPECT_TRUE(all.contains("Importing replaces the labels shown with those of the file")) << all.toStdString();
    std::vector<std::uint8_t> const stored = serverLabels(m_server, team, layerId);
    ASSERT_EQ(stored.size(), anas.size());
    EXPECT_FALSE(all.contains("Could not save")) << all.toStdString();
    std::vector<std::uint8_t> cleared = shownAfterImport;
    std::replace(cleared.begin(), cleared.end(), std::uint8_t(2), std::uint8_t(0));
    EXPECT_EQ(cleared, stored);
    EXPECT_EQ(stored[40], 1) << "ana's Liver voxel, saved after the rescue file, is gone";
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.begin() + 4), std::vector<std::uint8_t>(4, 1)) << "the rescued stroke is missing";
}


class RemoteWindowLoggedServerTest : public RemoteWindowServerTest
{
protected:
    QStringList serverArguments() const override { return {"--log-requests"}; }
};

// Ana removes ben from the project while his window is open: the window stops asking for events (the server refuses
// each) and its top bar says that the project is no longer his to see.
TEST_F(RemoteWindowLoggedServerTest, ARemovedMemberStopsPollingAndIsToldSo)
{
    TeamProject const team = teamProject(m_server);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
    QString mark;
    int pollsAfterwards = -1;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView&) {
        auto const* shown = window.findChild<QLabel*>("ServerReachability");
        m_server.runScript("assert client('ana').delete('" + team.path + "/permissions/ben').status in (200, 204)\nresult = {}");
        if (TestSupport::eventually([shown] { return shown->isVisible() && shown->text() == "[No access to this project]"; }, 10000))
            mark = shown->text();
        auto const polls = [this] { return int(m_server.loggedRequests().filter("/events?").size()); };
        int const before = polls();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        pollsAfterwards = polls() - before;
        TestSupport::saveRendering(window, "remote-member-removed");
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{team.url.string(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(mark, "[No access to this project]");
    EXPECT_EQ(pollsAfterwards, 0) << "the window went on asking for events";
}


/// Opens the project from the command line and runs its window until it closes; the main loop's exit code.
int runWindowOn(std::string const& projectUrl)
{
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
    return runMainLoop(args, [] { return ProjectWizard::Info{}; });
}

/// The value of the Export screen's summary row named `key`.
QString summaryValue(MainView const& view, QString const& key)
{
    QTableWidget const& table = *view.findChild<QTableWidget*>("projectSummaryWidget");
    for (int row = 0; row < table.rowCount(); ++row)
        if (table.item(row, 0) && table.item(row, 0)->text().trimmed() == key)
            return table.item(row, 1)->text();
    return {};
}

// Ben saves labels of one of two datasets while ana's window shows the Export screen with only labelled datasets to
// export: its summary and its count of datasets to export follow the server's event, as the gallery does; the
// server holds ben's labels.
TEST_F(RemoteWindowServerTest, TheExportScreensCountsFollowAnotherUsersSave)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server);
    uploadOpenableDataset(m_server, team.path);
    auto const ben = m_server.login("ben", "secret-b");
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    QStringList before;
    QStringList after;
    QString layerId;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        TestSupport::clickOn(view.findChild<QPushButton*>("SwitchToExport"));
        auto* labelledOnly = view.findChild<QCheckBox*>("OnlyLabelledDatasets");
        if (!labelledOnly->isChecked())
            TestSupport::clickOn(labelledOnly);
        QLabel const* const count = view.findChild<QLabel*>("labelNbData");
        before = QStringList{summaryValue(view, "Number of Annotated Datasets"), count->text()};

        layerId = view.project().findDescriptorFromID(QString::fromStdString(team.dataset))->pixelwise(0)->projectId();
        SharedImageSet labels;
        labels.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(4, 4, 2), std::vector<std::uint8_t>(32, 1), Eigen::Vector3d(1.0, 1.0, 2.5)));
        labels.setModality(Data::Modality::Label);
        Filesystem::Url const layerUrl(team.url.string() + "/datasets/" + team.dataset + "/layers/" + layerId.toStdString());
        int const revision = view.project().settings.revision;
        EXPECT_TRUE(offGuiThread([&] {
            std::string const token = "BensToken00001";
            return Network::lockDataset(team.url, team.dataset, token, *ben) &&
                   Network::saveLabelMap(layerUrl, labels, true, revision, token, *ben, nullptr) && Network::unlockDataset(team.url, team.dataset, token, *ben);
        }));
        TestSupport::eventually([&] { return summaryValue(view, "Number of Annotated Datasets") == "1"; }, 10000);
        after = QStringList{summaryValue(view, "Number of Annotated Datasets"), count->text()};
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    EXPECT_EQ(before, (QStringList{"0", "<b>0/2</b> dataset selected for export"}));
    EXPECT_EQ(after, (QStringList{"1", "<b>1/2</b> dataset selected for export"})) << "the Export screen did not follow ben's save";
    EXPECT_EQ(serverLabels(m_server, team, layerId), std::vector<std::uint8_t>(32, 1)) << "the server does not hold ben's labels";
}

/// "title: text" of every box seen, one a line.
QString seenTogether(TestSupport::RecordedDialogs const& dialogs)
{
    std::vector<QString> const seen = dialogs.seen();
    return QStringList(seen.begin(), seen.end()).join("\n");
}

// Ana takes ben's right to annotate while he paints, gives it back, then removes him from the project. From the
// moment each event arrives his brush follows: it paints nothing without the right (not until a lock renewal is
// refused), and again at once with it, and the panel and the boxes say what becomes of his strokes. The server holds
// what he painted while he could, saved as his.
TEST_F(RemoteWindowServerTest, TheBrushFollowsTheRightToAnnotateFromTheMomentItChanges)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
    auto const setRights = [&](std::string const& change) { m_server.runScript("c = client('ana')\nteam = '" + team.path + "'\n" + change + "\nresult = {}"); };

    std::vector<std::uint8_t> first, whileTaken, whileGiven, whileRemoved;
    QString takenBanner, givenBanner;
    QString layerId;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        AnnotationView& screen = paintInFirstDataset(view, 4, 4);
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        first = shownLabels(project);

        setRights("assert c.put(team + '/permissions/ben', {'can_add_data': True}).status in (200, 204)");
        TestSupport::eventually([&project] { return !project.permissions.canAnnotate; });
        takenBanner = screen.panel().bannerText();
        clickOnVoxel(screen, 10, 10);
        whileTaken = shownLabels(project);

        setRights("assert c.put(team + '/permissions/ben', {'can_annotate': True}).status in (200, 204)");
        TestSupport::eventually([&project] { return project.permissions.canAnnotate; });
        givenBanner = screen.panel().bannerText();
        clickOnVoxel(screen, 10, 10);
        whileGiven = shownLabels(project);
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));

        setRights("assert c.delete(team + '/permissions/ben').status in (200, 204)");
        TestSupport::eventually([&project] { return !project.permissions.canAnnotate; });
        clickOnVoxel(screen, 12, 12);
        whileRemoved = shownLabels(project);
        TestSupport::saveRendering(window, "remote-right-to-annotate-removed");
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    ASSERT_NE(first, std::vector<std::uint8_t>(first.size(), 0)) << "the brush did not paint";
    EXPECT_EQ(whileTaken, first) << "the brush painted without the right to annotate";
    EXPECT_EQ(takenBanner, "You don't have the permission to edit this dataset.");
    EXPECT_NE(whileGiven, first) << "the brush did not paint once the right was back";
    EXPECT_EQ(givenBanner, "Your right to annotate is back: you can edit the dataset now.");
    EXPECT_EQ(whileRemoved, whileGiven) << "the brush painted in a project the user was removed from";
    EXPECT_EQ(serverLabels(m_server, team, layerId), whileGiven) << "the server does not hold the strokes saved with the right";

    QString const all = seenTogether(*m_dialogs);
    EXPECT_TRUE(all.contains("You may no longer annotate (save label maps, landmarks and boxes). You may now add datasets. Your unsaved changes to "
                             "\"case\" stay on screen but cannot be saved in the project")) << all.toStdString();
    EXPECT_TRUE(all.contains("You may now annotate (save label maps, landmarks and boxes). Your unsaved changes to \"case\" are saved in the project "
                             "again, with the next save.")) << all.toStdString();
    EXPECT_FALSE(all.contains("Could not save")) << all.toStdString();
    EXPECT_FALSE(all.contains("Lock lost")) << all.toStdString();
}

// A label map and an image whose download is cut half-way say so, not that rights or a project file are the cause;
// a double-click on the tile in the Annotation screen's gallery then opens the dataset. The server keeps the
// dataset whole: it is opened and locked by ben afterwards.
TEST_F(RemoteWindowServerTest, ADownloadCutHalfWayIsSaidSoAndADoubleClickOnTheTileOpensTheDatasetAfterwards)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
    bool opened = false;
    QJsonArray holders;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        window.resize(1366, 768);
        TestSupport::clickOn(view.findChild<QPushButton*>("SwitchToDetail"));
        GalleryWidget<DataDescriptor>& gallery = *view.annotationView().gallery();
        QPoint const tile = gallery.visualRect(gallery.galleryModel()->index(0)).center();
        m_server.addFault(QJsonObject{{"route", "/datasets/" + QString::fromStdString(team.dataset) + "/download$"}, {"cut", 0.5}, {"count", 1}});
        TestSupport::systemDoubleClick(gallery.viewport(), tile);
        opened = TestSupport::eventually([&view] { return view.project().currentDataSet != nullptr; }, 10000);
        holders = m_server.runScript("result = {'holders': [l['user_name'] for l in client('ana').get('" + team.path + "/locks').json()]}")
                      .value("holders")
                      .toArray();
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    QString const all = seenTogether(*m_dialogs);
    EXPECT_TRUE(all.contains("The image of \"case\" could not be loaded from the server: ")) << all.toStdString();
    EXPECT_TRUE(all.contains("broke off before the whole answer arrived")) << all.toStdString();
    EXPECT_FALSE(all.contains("project.xml")) << all.toStdString();
    EXPECT_TRUE(opened) << "the double-click on the tile did not open the dataset";
    EXPECT_EQ(holders, QJsonArray({"ben"})) << "the dataset opened after the cut download is not locked by ben";
}

// Ana's login ends while she has unsaved strokes and the dataset's lock, and ben logs in in the box that asks to log
// in again. The box named ana; the window asks before anything goes on as ben, exports ana's strokes to the file
// chosen, and opens the project again as ben, whose name the top bar shows. The server holds no version saved as ben.
TEST_F(RemoteWindowServerTest, ALoginAsAnotherAccountTakesNoEditsLockOrNameOver)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    int logins = 0;
    QString formerAccount;
    DialogAnswer login([&](Network::LoginDialog& dialog) {
        if (++logins == 1)
            return enterCredentials(dialog, "ana", "secret-a");
        formerAccount = dialog.findChild<QLabel*>("loginAccount")->text();
        return enterCredentials(dialog, "ben", "secret-b");
    });
    QTemporaryDir folder;
    QString const exported = folder.filePath("anas-strokes.oxf");
    QtHelpers::DialogAnswerer const previous =
        QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::SaveFile, [&exported](QtHelpers::DialogRequest const&) {
            QtHelpers::DialogAnswer answer;
            answer.paths = QStringList{exported};
            return std::optional(answer);
        });
    Utils::ScopeGuard const restoreAnswerer([&previous] { QtHelpers::setDialogAnswerer(previous); });
    QString asked;
    QString topBarAfter;
    std::string projectUserAfter;
    QPointer<QMainWindow> former;
    std::function<void(QMainWindow&, MainView&)> closeReopened = [&](QMainWindow& window, MainView& reopened) {
        // The former window may still show for a moment after the answer.
        if (former == &window)
            return AppTests::whenTheWindowShows(closeReopened);
        if (QLabel const* user = window.findChild<QLabel*>("LoggedInUser"))
            topBarAfter = user->text();
        projectUserAfter = reopened.project().loggedInAs;
        window.close();
    };
    QtHelpers::DialogAnswerer const beforeBox =
        QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::MessageBox, [&](QtHelpers::DialogRequest const& request) {
            if (request.key != "otherAccountBox")
                return beforeBox(request);
            asked = request.text;
            for (QAbstractButton* button : static_cast<QMessageBox*>(request.widget)->buttons())
                if (button->text().startsWith("Export Changes"))
                    button->click();
            AppTests::whenTheWindowShows(closeReopened);
            return std::optional(QtHelpers::DialogAnswer{});
        });
    (void)beforeBox;

    std::vector<std::uint8_t> painted;
    QString layerId;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        former = &window;
        paintInFirstDataset(view, 4, 4);
        painted = shownLabels(project);
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        m_server.addFault(QJsonObject{{"route", "/api/v1/token"}, {"status", 400}, {"body", R"({"error": "invalid_grant"})"}, {"count", 1}});
        view.remoteUpkeep()->refreshToken();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    ASSERT_NE(painted, std::vector<std::uint8_t>(painted.size(), 0)) << "the brush did not paint";
    EXPECT_EQ(logins, 2);
    EXPECT_TRUE(formerAccount.contains(" as ana until that login ended")) << formerAccount.toStdString();
    EXPECT_TRUE(asked.startsWith("You logged in as ben, but this window works as ana. The unsaved changes of ana to \"case\"")) << asked.toStdString();
    EXPECT_EQ(topBarAfter, "ben") << "the top bar does not name who is logged in";
    EXPECT_EQ(projectUserAfter, "ben");
    ASSERT_TRUE(QFileInfo::exists(exported)) << "ana's strokes were not exported";
    auto const kept = IO::loadSharedImageSetFromOmbrelixFile(exported.toStdString(), nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*kept->mem(0)), painted);
    EXPECT_TRUE(serverLabels(m_server, team, layerId).empty()) << "ana's strokes were saved on the server";
    QJsonObject const locks = m_server.runScript("result = {'ben': [l for l in client('ana').get('" + team.path +
                                                 "/locks').json() if l['user_name'] == 'ben']}");
    EXPECT_TRUE(locks.value("ben").toArray().isEmpty()) << "ben holds a lock he did not take";
}

/// Opens the project as ana, paints on its dataset and ends by SIGKILL once the stroke is stored with the undo levels,
/// as a crash or `kill -9` would: nothing is saved, and the dataset's lock stays on the server until it runs out. With
/// `saving`, the end comes 3 s after Save was clicked, while the save waits for its answer.
void paintAndGetKilled(std::string const& projectUrl, bool saving = false)
{
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    AppTests::whenTheWindowShows([saving](QMainWindow&, MainView& view) {
        paintInFirstDataset(view, 4, 4);
        Project const& project = view.project();
        std::vector<std::uint8_t> const painted = shownLabels(project);
        std::optional<QString> const stacks = UndoStackFolders::datasetFolder(QString::fromStdString(Utils::dadoruUserDataPath().string()), project,
                                                                               project.currentDataSet->descriptor.id);
        if (painted == std::vector<std::uint8_t>(painted.size(), 0) || !stacks ||
            !TestSupport::eventually([&stacks] { return UndoStackFolders::hasStoredFiles(*stacks); }))
            std::exit(3);
        if (!saving)
            std::raise(SIGKILL);
        QTimer::singleShot(3000, [] { std::raise(SIGKILL); });
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        std::exit(5);
    });
    runWindowOn(projectUrl);
    std::exit(4);
}

/// Answers the undo tool's question about kept strokes with Restore once `asked` has its text; other boxes go to
/// `previous`.
QtHelpers::DialogAnswerer restoringKeptStrokes(QtHelpers::DialogAnswerer const& previous, std::function<void(QString const&)> asked)
{
    return [&previous, asked](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        if (request.key != "undoRestoreBox")
            return previous(request);
        asked(request.text);
        for (QAbstractButton* button : static_cast<QMessageBox*>(request.widget)->buttons())
            if (button->text() == "Restore")
                button->click();
        return QtHelpers::DialogAnswer{};
    };
}

// Ana's window is killed with unsaved strokes. Opened again while the killed window's lock still holds the dataset,
// her strokes are offered at once, as in a local project, with what the lock means for them; the question stays open
// while that lock runs out and the window takes the dataset's lock, and no second one opens. Restored, the strokes
// are saved, and the server holds them.
TEST_F(TerminatedWindowServerTest, TheUnsavedStrokesOfAKilledWindowAreOfferedWhenTheDatasetOpensAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Long enough to open the dataset again before it runs out.
    std::optional<TeamProject> const team = shareTeamProject(30);
    ASSERT_EXIT(paintAndGetKilled(qEnvironmentVariable(shared).toStdString()), ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_EQ(m_server.runScript("result = {'count': len(client('ana').get('" + team->path + "/locks').json())}").value("count").toInt(), 1)
        << "the killed window's lock is not on the server";

    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    QString offer;
    int offers = 0;
    bool offeredWhileLocked = false;
    bool lockTakenWhileAsked = false;
    Project const* opened = nullptr;
    QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(
        QtHelpers::DialogRequest::Kind::MessageBox, restoringKeptStrokes(previous, [&](QString const& text) {
            offer = text;
            if (++offers == 1 && opened && opened->currentDataSet)
            {
                offeredWhileLocked = !opened->currentDataSet->hasLock();
                lockTakenWhileAsked =
                    TestSupport::eventually([opened] { return opened->currentDataSet && opened->currentDataSet->hasLock(); }, 40000);
            }
        }));
    Utils::ScopeGuard const restoreAnswerer([&previous] { QtHelpers::setDialogAnswerer(previous); });
    std::vector<std::uint8_t> restored;
    QString layerId;
    bool saved = false;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        opened = &project;
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        restored = shownLabels(project);
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        if (TestSupport::eventually([&project] { return project.currentDataSet->hasLock(); }, 40000))
        {
            TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
            saved = true;
        }
        window.close();
    });
    EXPECT_EQ(runWindowOn(team->url.string()), 0);
    EXPECT_TRUE(offeredWhileLocked) << "the strokes were not offered when the dataset opened";
    EXPECT_TRUE(lockTakenWhileAsked) << "the killed window's lock never ran out";
    EXPECT_EQ(offers, 1) << "a second question opened when the window took the lock";
    EXPECT_TRUE(offer.contains("Locked by you in another window or an earlier session until ")) << offer.toStdString();
    ASSERT_NE(restored, std::vector<std::uint8_t>(restored.size(), 0)) << "the strokes were not restored";
    EXPECT_TRUE(saved) << "the killed window's lock never ran out";
    EXPECT_EQ(serverLabels(m_server, *team, layerId), restored) << "the server does not hold the restored strokes";
}

/// Who saved each version of the layer's label map, oldest first.
std::vector<std::string> versionCreators(ServerFixture const& server, TeamProject const& team, QString const& layerId)
{
    QJsonArray const creators = server
                                    .runScript("v = client('ana').get('" + team.path + "/datasets/" + team.dataset + "/layers/" + layerId.toStdString() +
                                               "?all_versions=true').json()\nresult = {'creators': [x['creator']['name'] for x in "
                                               "sorted(v, key=lambda x: x['version'])]}")
                                    .value("creators")
                                    .toArray();
    std::vector<std::string> names;
    for (QJsonValue const& creator : creators)
        names.push_back(creator.toString().toStdString());
    return names;
}

// Ana's save reaches the server, which stores it, but its answer is held and her window is killed meanwhile. Opened
// again, the strokes the server holds are not offered, nothing warns her of her own version, and nothing is saved
// again: the server holds one version, hers, with her strokes.
TEST_F(TerminatedWindowServerTest, AKilledWindowsSaveThatTheServerStoredIsNeitherOfferedNorSavedAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<TeamProject> const team = shareTeamProject(15);
    if (team)
        m_server.addFault(QJsonObject{{"route", "/layers/[^/]+$"}, {"method", "POST"}, {"hold", 60}, {"count", 1}});
    ASSERT_EXIT(paintAndGetKilled(qEnvironmentVariable(shared).toStdString(), true), ::testing::KilledBySignal(SIGKILL), "");
    m_server.clearFaults();

    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    int offers = 0;
    QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::MessageBox,
                                                                               restoringKeptStrokes(previous, [&offers](QString const&) { ++offers; }));
    Utils::ScopeGuard const restoreAnswerer([&previous] { QtHelpers::setDialogAnswerer(previous); });
    std::vector<std::uint8_t> shown;
    QString layerId;
    std::vector<std::string> storedBefore;
    bool locked = false;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        layerId = project.descriptors.front()->pixelwise(0)->projectId();
        storedBefore = versionCreators(m_server, *team, layerId);
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        shown = shownLabels(project);
        locked = TestSupport::eventually([&project] { return project.currentDataSet->hasLock(); }, 40000);
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        window.close();
    });
    EXPECT_EQ(runWindowOn(team->url.string()), 0);
    ASSERT_EQ(storedBefore, std::vector<std::string>{"ana"}) << "the server did not store the save before the window was killed";
    EXPECT_EQ(offers, 0) << "the strokes the server holds were offered";
    EXPECT_TRUE(locked) << "the killed window's lock never ran out";
    QString const all = seenTogether(*m_dialogs);
    EXPECT_FALSE(all.contains("saved version")) << all.toStdString();
    EXPECT_EQ(versionCreators(m_server, *team, layerId), std::vector<std::string>{"ana"}) << "the strokes were saved again";
    std::vector<std::uint8_t> const stored = serverLabels(m_server, *team, layerId);
    EXPECT_EQ(stored, shown);
    EXPECT_GT(std::count_if(stored.begin(), stored.end(), [](std::uint8_t voxel) { return voxel != 0; }), 0) << "the server holds no strokes";
}

/// Steps to the next or previous dataset with the arrow key in the Annotation screen's views; whether another one
/// opened.
bool stepWithArrow(MainView& view, Qt::Key arrow)
{
    Project& project = view.project();
    DataDescriptor const* const before = project.currentDataSet ? &project.currentDataSet->descriptor : nullptr;
    TestSupport::pressKeyOn(view.annotationView().displayWidget(), arrow);
    return TestSupport::eventually([&] { return project.currentDataSet && &project.currentDataSet->descriptor != before; });
}

/// The team project of `team` with `dataset` in place of its own.
TeamProject onDataset(TeamProject team, std::string dataset)
{
    team.dataset = std::move(dataset);
    return team;
}

// Ben saves on one dataset and steps to the next; ana gives Liver another colour, which his window takes in; he paints
// and steps back with the arrow key. The window goes on (nothing of a dataset that went is read again) and his strokes
// are saved on the dataset he left.
TEST_F(RemoteWindowServerTest, AStepWithUnsavedStrokesAfterAnAdoptedRecolourSavesThemAndGoesOn)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    uploadOpenableDataset(m_server, team.path, 16);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    bool stepped = false;
    bool recoloured = false;
    bool steppedBack = false;
    std::vector<std::uint8_t> painted;
    std::string paintedOn;
    QString layerId;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        AnnotationView& screen = paintInFirstDataset(view, 4, 4);
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        stepped = stepWithArrow(view, Qt::Key_Right) && project.currentDataSet->hasLock();
        if (!stepped)
        {
            window.close();
            return;
        }
        m_server.runScript("c = client('ana')\np = c.get('" + team.path + "').json()\np['layers'][0]['dadoru'][0]['color'] = '#ff8000'\n"
                           "assert c.put('" + team.path + "', p).status in (200, 204)\nresult = {}");
        recoloured = TestSupport::eventually([&project] {
            Eigen::Vector4d const& liver = project.pixelwiseLayers[0]->types()[1].color;
            return QColor::fromRgbF(liver[0], liver[1], liver[2]).name() == "#ff8000";
        });
        clickOnVoxel(screen, 10, 10);
        painted = shownLabels(project);
        paintedOn = project.currentDataSet->descriptor.id.toStdString();
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        steppedBack = stepWithArrow(view, Qt::Key_Left);
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    ASSERT_TRUE(stepped) << "the arrow key did not open the next dataset with its lock";
    EXPECT_TRUE(recoloured) << "the recolour did not reach the window";
    ASSERT_NE(painted, std::vector<std::uint8_t>(painted.size(), 0)) << "the brush did not paint";
    EXPECT_TRUE(steppedBack);
    EXPECT_EQ(serverLabels(m_server, onDataset(team, paintedOn), layerId), painted) << "the strokes were not saved at the step";
    QString const all = seenTogether(*m_dialogs);
    EXPECT_FALSE(all.contains("could not be saved")) << all.toStdString();
}

// Ben paints on one dataset and loses the right to annotate; stepping on, he lets the strokes go (Discard), and the
// next dataset opens read-only (ana edits it). With the right back he steps back and paints, steps on to ana's dataset
// again, and ana lets it go: his window takes the lock, and his strokes on it are saved. Nothing that held the first
// datasets' label maps reads them after they went.
TEST_F(RemoteWindowServerTest, AReadOnlyDatasetWhoseLockComesFreeAfterALostRightADiscardAndSwitchesIsEditedAndSaved)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    TeamProject const anas = onDataset(team, uploadOpenableDataset(m_server, team.path, 16));
    auto const ana = m_server.login("ana", "secret-a");
    std::string const anasToken = "AnasToken00001";
    ASSERT_TRUE(offGuiThread([&] { return Network::lockDataset(team.url, anas.dataset, anasToken, *ana).has_value(); }));
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });
    auto const setRights = [&](std::string const& rights) {
        m_server.runScript("assert client('ana').put('" + team.path + "/permissions/ben', " + rights + ").status in (200, 204)\nresult = {}");
    };

    bool readOnly = false;
    bool tookOver = false;
    std::vector<std::uint8_t> painted;
    QString layerId;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        AnnotationView& screen = paintInFirstDataset(view, 4, 4);
        setRights("{'can_add_data': True}");
        TestSupport::eventually([&project] { return !project.permissions.canAnnotate; });
        m_dialogs.emplace(QMessageBox::Discard);
        if (!stepWithArrow(view, Qt::Key_Right))
        {
            window.close();
            return;
        }
        readOnly = !project.currentDataSet->hasLock();
        setRights("{'can_annotate': True}");
        TestSupport::eventually([&project] { return project.permissions.canAnnotate; });
        if (!stepWithArrow(view, Qt::Key_Left))
        {
            window.close();
            return;
        }
        TestSupport::eventually([&project] { return project.currentDataSet->hasLock(); });
        clickOnVoxel(screen, 6, 6);
        if (!stepWithArrow(view, Qt::Key_Right))
        {
            window.close();
            return;
        }
        EXPECT_TRUE(offGuiThread([&] { return Network::unlockDataset(team.url, anas.dataset, anasToken, *ana); }));
        tookOver = TestSupport::eventually([&project] { return project.currentDataSet && project.currentDataSet->hasLock(); });
        QApplication::processEvents();
        clickOnVoxel(screen, 8, 8);
        painted = shownLabels(project);
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    EXPECT_TRUE(readOnly) << "ana's dataset opened editable";
    ASSERT_TRUE(tookOver) << "the lock ana gave back was not taken";
    ASSERT_NE(painted, std::vector<std::uint8_t>(painted.size(), 0)) << "the brush did not paint";
    EXPECT_EQ(serverLabels(m_server, anas, layerId), painted);
}

// Ana removed Tumour (value 2) before Olga's strokes of that value are saved: the save is refused and says why. While
// the box waits, ana gives the layer a label of value 2 again; the window takes it in, and Retry stores the strokes
// once, without asking again.
TEST_F(RemoteWindowServerTest, ARetryAfterTheServerGainedTheMissingLabelStoresOnce)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    auto const anaChanges = [&](std::string const& change) {
        m_server.runScript("c = client('ana')\np = c.get('" + team.path + "').json()\n" + change + "\nr = c.put('" + team.path +
                           "', p)\nassert r.status in (200, 204), r\nresult = {}");
    };
    anaChanges("p['layers'][0]['dadoru'] = [l for l in p['layers'][0]['dadoru'] if l['name'] != 'Tumour']");
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    Project* shown = nullptr;
    bool asked = false;
    bool labelTaken = false;
    AnsweredBoxes boxes([&](QString const&) {
        // A second question: the Retry did not help, and the strokes go.
        if (std::exchange(asked, true) || !shown)
            return int(QMessageBox::Discard);
        anaChanges("p['layers'][0]['dadoru'].append({'type': 0, 'name': 'Spleen', 'color': '#00ffff', 'value': 2})");
        // The box's own loop goes on meanwhile.
        labelTaken = TestSupport::eventually([&] {
            auto const& labels = shown->pixelwiseLayers[0]->types();
            return std::any_of(labels.begin(), labels.end(), [](PixelwiseLabelType const& label) { return label.value == 2; });
        });
        return int(QMessageBox::Retry);
    });
    QString layerId;
    std::vector<std::uint8_t> painted;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        shown = &project;
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        ASSERT_TRUE(project.currentDataSet && project.currentDataSet->hasLock());
        layerId = project.currentDataSet->descriptor.pixelwise(0)->projectId();
        paintUnsavedStroke(*project.currentDataSet);
        painted = shownLabels(project);
        TestSupport::clickOn(view.findChild<QPushButton*>("SaveProject"));
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    ASSERT_FALSE(boxes.seen.empty()) << "the save of an undefined value was not refused";
    EXPECT_TRUE(boxes.seen[0].contains("holds the value 2, which no label of the layer defines")) << boxes.seen[0].toStdString();
    EXPECT_TRUE(labelTaken) << "the label added on the server did not reach the window while the box waited";
    EXPECT_EQ(boxes.seen.size(), 1u) << QStringList(boxes.seen.begin(), boxes.seen.end()).join("\n").toStdString();
    EXPECT_EQ(storedVersions(m_server, team, layerId), 1);
    EXPECT_EQ(serverLabels(m_server, team, layerId), painted);
}

// The user cancels the window's request for the lock while the server grants it (its answer held on the way): the
// window takes the granted lock up, so that the dataset is not read-only for the lock's lifetime, and closing gives it
// back.
TEST_F(RemoteWindowServerTest, ALockRequestCancelledWhileTheServerGrantsItLeavesNoLockAndNoReadOnlyDataset)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    bool cancelled = false;
    bool openedWithoutLock = false;
    bool tookUp = false;
    QString banner;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        m_server.addFault(QJsonObject{{"route", "/lock/[A-Za-z0-9]+$"}, {"method", "PUT"}, {"hold", 3}, {"count", 1}});
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            for (QWidget* shownWidget : QApplication::topLevelWidgets())
                if (auto* busy = qobject_cast<QProgressDialog*>(shownWidget);
                    busy && busy->isVisible() && busy->labelText() == "Locking the dataset..." && !cancelled)
                {
                    cancelled = true;
                    if (QPushButton* button = busy->findChild<QPushButton*>())
                        TestSupport::clickOn(button);
                }
        });
        cancel.start(100);
        project.switchDataSetWithProgress(*project.descriptors.front(), &view);
        cancel.stop();
        openedWithoutLock = project.currentDataSet && !project.currentDataSet->hasLock();
        tookUp = TestSupport::eventually([&project] { return project.currentDataSet && project.currentDataSet->hasLock(); }, 15000);
        banner = view.annotationView().panel().bannerText();
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    ASSERT_TRUE(cancelled) << "the lock request was not cancelled";
    EXPECT_TRUE(openedWithoutLock);
    EXPECT_TRUE(tookUp) << "the lock granted to the cancelled request was not taken up";
    EXPECT_FALSE(banner.contains("Locked by you")) << banner.toStdString();
    QJsonObject const locks = m_server.runScript("result = {'count': len(client('ana').get('" + team.path + "/locks').json())}");
    EXPECT_EQ(locks.value("count").toInt(-1), 0) << "the lock was left on the server";
}

// Ben looks at a dataset ana edits (read-only, the panel names her) and opens another: while it loads, the views say
// which one opens, and the panel says nothing of the lock of the one he left.
TEST_F(RemoteWindowServerTest, WhileADatasetOpensTheScreenSaysWhichAndNothingOfTheOneLeft)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    TeamProject const anas = onDataset(team, uploadOpenableDataset(m_server, team.path, 16));
    auto const ana = m_server.login("ana", "secret-a");
    ASSERT_TRUE(offGuiThread([&] { return Network::lockDataset(team.url, anas.dataset, "AnasToken00001", *ana).has_value(); }));
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    QString bannerBefore;
    bool bannerWhileOpening = true;
    bool hintShown = false;
    QString hintWhileOpening;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        AnnotationPanel& panel = view.annotationView().panel();
        project.switchDataSetWithProgress(*project.findDescriptorFromID(QString::fromStdString(anas.dataset)), &view);
        bannerBefore = panel.bannerText();
        auto const* hint = window.findChild<QLabel*>("NoDataSetHint");
        auto const watch = project.dataSetAboutToBeLoaded.connect([&](DataDescriptor const&) {
            bannerWhileOpening = panel.bannerShown();
            hintShown = hint && hint->isVisibleTo(&window);
            hintWhileOpening = hint ? hint->text() : QString();
        });
        project.switchDataSetWithProgress(*project.findDescriptorFromID(QString::fromStdString(team.dataset)), &view);
        watch->disconnect();
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    EXPECT_TRUE(bannerBefore.startsWith("Locked by ana")) << bannerBefore.toStdString();
    EXPECT_FALSE(bannerWhileOpening) << "the lock of the dataset left was still told";
    EXPECT_TRUE(hintShown);
    EXPECT_EQ(hintWhileOpening, QString::fromUtf8("Opening \u201ccase\u201d\u2026"));
}

// Ben opens a dataset while the server is slow to say which labels it holds: one dialog shows the whole time, it names
// the dataset being opened, and the steps (the newest labels, their download) show in it rather than in boxes of their
// own.
TEST_F(RemoteWindowServerTest, ASlowOpeningShowsOneDialogThatNamesTheDatasetAndItsSteps)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    std::set<QString> texts;
    int mostAtOnce = 0;
    bool opened = false;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "GET"}, {"delay", 1.5}, {"count", 1}});
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            int atOnce = 0;
            for (QWidget* shown : QApplication::topLevelWidgets())
                if (auto* busy = qobject_cast<QProgressDialog*>(shown); busy && busy->isVisible())
                {
                    ++atOnce;
                    texts.insert(busy->labelText());
                }
            mostAtOnce = std::max(mostAtOnce, atOnce);
        });
        look.start(50);
        project.switchDataSetWithProgress(*project.findDescriptorFromID(QString::fromStdString(team.dataset)), &view);
        look.stop();
        opened = project.currentDataSet != nullptr;
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(mostAtOnce, 1) << "a busy box over the opening's own dialog";
    ASSERT_FALSE(texts.empty()) << "nothing said what was going on";
    QString const heading = QString::fromUtf8("Opening \u201ccase\u201d\u2026\n");
    for (QString const& text : texts)
        EXPECT_TRUE(text.startsWith(heading)) << text.toStdString();
    EXPECT_TRUE(texts.count(heading + "Looking for newer labels...")) << "the slow step was not named";
    EXPECT_TRUE(m_dialogs->seen().empty());
}

// Ben gives up opening a dataset whose labels the server is slow to tell of: the opening's Cancel stops it at that step,
// without a box, and no dataset is left half open.
TEST_F(RemoteWindowServerTest, CancellingASlowOpeningStopsItAtItsStepWithoutABox)
{
    IO::registerIoAlgorithms();
    TeamProject const team = teamProject(m_server, 16);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ben", "secret-b"); });

    bool opened = true;
    bool clicked = false;
    qint64 took = 0;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project& project = view.project();
        m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "GET"}, {"delay", 20}, {"count", 1}});
        TestSupport::CancelWhenBusy cancel;
        QElapsedTimer clock;
        clock.start();
        project.switchDataSetWithProgress(*project.findDescriptorFromID(QString::fromStdString(team.dataset)), &view);
        took = clock.elapsed();
        clicked = cancel.clicked();
        opened = project.currentDataSet != nullptr;
        window.close();
    });
    EXPECT_EQ(runWindowOn(team.url.string()), 0);
    ASSERT_TRUE(clicked);
    EXPECT_LT(took, 10000) << "the opening waited for the held answer";
    EXPECT_FALSE(opened);
    EXPECT_TRUE(m_dialogs->seen().empty()) << m_dialogs->seen().front().toStdString();
}

}    // namespace
}    // namespace Ombrelix::Testing
