#include "app/MainLoop.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "database/DatabaseView.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/net/QtAuthorizationProvider.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/RecordedDialogs.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <optional>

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
    std::string const projectUrl = m_server.projectUrl(created.value("project").toInt());
    std::string const datasetPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt()) + "/datasets/" +
                                    std::to_string(created.value("datasets").toArray().at(0).toInt());
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    bool renamed = false;
    QString windowProject;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        windowProject = window.findChild<QLabel*>("ProjectName")->text();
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
    EXPECT_TRUE(renamed);
}

// The window hands the project's provider to the thumbnail loader: the tiles show the server's thumbnails. Its
// login dialogs are parented to the window while it is open, and no longer once it is gone.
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
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            readOnly = view.project().readOnly;
            auto const* readOnlyLabel = window.findChild<QLabel*>("ReadOnlyLabel");
            label = readOnlyLabel->isHidden() ? QString() : readOnlyLabel->text() + " " + readOnlyLabel->toolTip();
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
        if (c.readOnly)
        {
            EXPECT_TRUE(label.startsWith("[Read-Only: your rights could not be read]")) << label.toStdString();
            EXPECT_TRUE(label.contains("503")) << label.toStdString();
        }
        else
            EXPECT_EQ(label, QString()) << "read again, the rights allow annotating";
    }
}

}    // namespace
}    // namespace Ombrelix::Testing
