/*
 * Runs the project copy of the Export screen from the button to the server and checks both ends:
 * the boxes the user gets and the projects the server then holds. The fixture opens the demo
 * project, shows the view on its copy tab and replaces the dialog answerer, so that boxes are
 * recorded in `boxes` and answered with Ok. A test installs its login answer and server faults
 * before it presses the button, because dialogs and boxes come up during that click. The
 * cancelling tests act from a timer that fires while the copy still runs.
 */
#include "export/gui/CopyProjectPanel.h"
#include "export/gui/ExportView.h"
#include "model/ProjectSortFilter.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/export/RunFixtures.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/SystemInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>

#include <gtest/gtest.h>

namespace Ombrelix::Export {
namespace {

/// The demo project's Export screen copying to the labels-server stand-in, logging in through the login dialog.
class CopyProjectServerTest : public Testing::LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function, so it is
        // asked for here before anything is built on the server.
        if (IsSkipped() || HasFatalFailure())
            return;
        ExportTest::registerWriters();
        project = ExportTest::openDemoProject(m_folder.path() + "/demo");
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        // The text is kept as "title: text", the form the tests compare with. The answerer
        // captures this fixture, so the one it replaces is remembered for TearDown.
        m_previous = QtHelpers::setDialogAnswerer([this](QtHelpers::DialogRequest const& request) {
            boxes.push_back(request.title + ": " + request.text);
            QtHelpers::DialogAnswer answer;
            answer.code = QMessageBox::Ok;
            return std::optional(answer);
        });
        view = std::make_unique<ExportView>(*project, *sortFilter);
        view->show();
        view->copyPanel().tabBar()->setCurrentIndex(1);
    }

    // The label map test counts the request log at the moment of the Cancel and reads on from
    // there.
    QStringList serverArguments() const override { return {"--log-requests"}; }

    void TearDown() override
    {
        // The view goes first, while the project and the sort filter it refers to still exist.
        // Only then is the previous answerer put back, as the installed one must not outlive the
        // fixture.
        view.reset();
        QtHelpers::setDialogAnswerer(m_previous);
        LabelsServerTest::TearDown();
    }

    // Empties `boxes` first, so that afterwards they belong to this copy alone. The tests look at
    // them straight after the call and so count on click() returning only when the copy has ended.
    void copyTo(std::string const& url)
    {
        boxes.clear();
        view->copyPanel().destination()->setText(QString::fromStdString(url));
        view->copyPanel().copyButton()->click();
    }

    /// Names of ana's projects on the server and their dataset counts.
    QJsonObject serverProjects() const
    {
        // The result is keyed by project name, so two projects of one name would show as a single
        // entry.
        return m_server.runScript("ana = client('ana')\n"
                                  "result = {p['name']: len(ana.get('/api/v1/projects/%d/datasets' % p['id']).json())"
                                  " for p in ana.get('/api/v1/projects/').json()}");
    }

    // Members are destroyed in reverse order: the view before the sort filter and the project, and
    // the folder with the project's files after them.
    QTemporaryDir m_folder;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<ExportView> view;
    std::vector<QString> boxes;

private:
    QtHelpers::DialogAnswerer m_previous;
};

// The server takes the comments too; the licences it has no place for are named instead of a plain success.
TEST_F(CopyProjectServerTest, CopyLogsInUploadsEverythingAndNamesWhatTheServerCannotKeep)
{
    Testing::DialogAnswer login([](Network::LoginDialog& dialog) { return Testing::enterCredentials(dialog, "ana", "secret-a"); });
    boxes.clear();
    view->copyPanel().destination()->setText(QString::fromStdString(m_server.url()));
    // Pressed through clickOn, not copyTo's click(), which is why the steps of copyTo are written
    // out here.
    TestSupport::clickOn(view->copyPanel().copyButton());
    EXPECT_EQ(login.dialogs(), 1);
    // Comparing the whole list also proves that no second box, such as a plain success, came up.
    ASSERT_EQ(boxes, std::vector<QString>{"Copy Project: The project was copied. The server keeps no dataset licences, no frames considered "
                                          "annotated and no links between datasets, so these were not copied:\n"
                                          "- the licence \"CC BY 4.0\" of 2 datasets\n"});
    QJsonObject const projects = serverProjects();
    ASSERT_EQ(projects.size(), 1) << QJsonDocument(projects).toJson().toStdString();
    // Two 2D and two 3D datasets make up the demo project, so 4 means that none was left out.
    EXPECT_EQ(projects.begin().value().toInt(), 4);
    // Taking the first project of the list is enough, since the assertion above found exactly one.
    QJsonObject const comments = m_server.runScript("ana = client('ana')\n"
                                                    "p = ana.get('/api/v1/projects/').json()[0]['id']\n"
                                                    "result = {d['name']: d['comments'] for d in ana.get('/api/v1/projects/%d/datasets' % p).json()}");
    EXPECT_EQ(comments.value("Chest 2D B").toString(), "Check the kidney outline");
    EXPECT_EQ(comments.value("Chest 2D A").toString(), "");
    EXPECT_EQ(project->type, Project::Local) << "the open project stays as it was";
}

// Ana cancels the copy while the server holds the answer to the third dataset's upload: the project begun on the
// server is deleted again, and the box says so.
TEST_F(CopyProjectServerTest, ACancelledCopyLeavesNothingOnTheServerAndSaysSo)
{
    Testing::DialogAnswer login([](Network::LoginDialog& dialog) { return Testing::enterCredentials(dialog, "ana", "secret-a"); });
    // The entry without a hold covers two dataset uploads, so that the hold of the next entry
    // falls on the third.
    m_server.addFault(QJsonObject{{"route", "/datasets$"}, {"method", "POST"}, {"count", 2}});
    m_server.addFault(QJsonObject{{"route", "/datasets$"}, {"method", "POST"}, {"hold", 30}});
    // copyTo does not return before the copy is over, so the Cancel has to come from a timer
    // running inside it. The copy makes its own progress dialog, which is therefore looked up by
    // type and title.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        for (QWidget* shown : QApplication::topLevelWidgets())
            if (auto* busy = qobject_cast<QProgressDialog*>(shown); busy && busy->isVisible() && busy->windowTitle() == "Copy Project")
            {
                // With a count of 2 the tick returns and the next one asks again. At 3 the server
                // has stored the dataset whose answer it holds, so there is something to delete.
                QJsonObject const projects = serverProjects();
                if (projects.isEmpty() || projects.begin().value().toInt() < 3)
                    return;
                // Stopped before cancel(), so that no later tick cancels a second time.
                cancel.stop();
                busy->cancel();
                return;
            }
    });
    cancel.start(200);
    copyTo(m_server.url());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Copy Project: The copy was cancelled. The project \"" + project->settings.name +
                            "\" that it had begun on the server was deleted again: the server holds nothing of the copy.");
    EXPECT_TRUE(serverProjects().isEmpty()) << QJsonDocument(serverProjects()).toJson().toStdString();
}

// Ana cancels the copy while the server holds the answer to a label map's upload (having stored it): after the
// Cancel the window sends only the deletion of the project begun, without reading the layer back first.
TEST_F(CopyProjectServerTest, ACancelledCopyWithAHeldLabelMapUploadSendsOnlyTheDeletion)
{
    Testing::DialogAnswer login([](Network::LoginDialog& dialog) { return Testing::enterCredentials(dialog, "ana", "secret-a"); });
    m_server.addFault(QJsonObject{{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"hold", 30}, {"count", 1}});
    // Goes up only on ticks that find the label map text. The fourth such tick cancels, at 200 ms
    // a tick about 600 ms after the first.
    int ticksUploading = 0;
    // Stays -1 if the Cancel never happened, which the assertion after the copy catches.
    int loggedAtCancel = -1;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        for (QWidget* shown : QApplication::topLevelWidgets())
            if (auto* busy = qobject_cast<QProgressDialog*>(shown); busy && busy->isVisible() && busy->windowTitle() == "Copy Project")
            {
                // A few turns on the same upload: the server has it and holds the answer.
                if (!busy->labelText().contains("Uploading label map") || ++ticksUploading < 4)
                    return;
                cancel.stop();
                // Taken before cancel(), so that the deletion it causes falls behind this mark.
                loggedAtCancel = int(m_server.loggedRequests().size());
                busy->cancel();
                return;
            }
    });
    cancel.start(200);
    copyTo(m_server.url());
    ASSERT_GE(loggedAtCancel, 0) << "the label map's upload was never seen";
    // What was sent after the Cancel, but the held upload itself (logged once its answer went).
    QRegularExpression const requestLine("\"(GET|POST|PUT|DELETE) ([^ ?\"]+)");
    // A log line with "DELETE /api/v1/projects/7 HTTP/1.1" becomes "DELETE /api/v1/projects/7";
    // lines without a request are passed over. The log is read before serverProjects() below,
    // whose own requests would otherwise be counted as the window's.
    QStringList sent;
    for (QString const& line : m_server.loggedRequests().mid(loggedAtCancel))
        if (QRegularExpressionMatch const request = requestLine.match(line); request.hasMatch())
            if (request.captured(1) != "POST" || !request.captured(2).contains("/layers/"))
                sent << request.captured(1) + " " + request.captured(2);
    ASSERT_EQ(sent.size(), 1) << sent.join("\n").toStdString();
    EXPECT_TRUE(QRegularExpression("^DELETE /api/v1/projects/[0-9]+$").match(sent[0]).hasMatch()) << sent[0].toStdString();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Copy Project: The copy was cancelled.")) << boxes[0].toStdString();
    EXPECT_TRUE(serverProjects().isEmpty()) << QJsonDocument(serverProjects()).toJson().toStdString();
}

TEST_F(CopyProjectServerTest, UnreachableServerAndRefusedLoginSayWhyAndCreateNothing)
{
    // A wrong password, and then the user gives up.
    int attempts = 0;
    // The first dialog gets a wrong password and a later one is rejected, so the login cannot go
    // round for ever.
    Testing::DialogAnswer wrongPassword([&attempts](Network::LoginDialog& dialog) {
        if (attempts++ == 0)
            return Testing::enterCredentials(dialog, "ana", "wrong");
        dialog.reject();
        return dialog.result();
    });
    copyTo(m_server.url());
    EXPECT_GE(attempts, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Copy Project: ")) << boxes[0].toStdString();
    // Only the title and the absence of success are fixed; the wording of the reason is left open.
    EXPECT_NE(boxes[0], "Copy Project: Copy successful!");
    EXPECT_TRUE(serverProjects().isEmpty());

    // Read while the server still runs, because the second copy needs the address of a server that
    // has stopped.
    std::string const url = m_server.url();
    m_server.stop();
    // The login answer is still installed, but `attempts` is past 0, so a dialog coming up now
    // would be rejected.
    copyTo(url);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Copy Project: ")) << boxes[0].toStdString();
    EXPECT_NE(boxes[0], "Copy Project: Copy successful!");
}

}    // namespace
}    // namespace Ombrelix::Export
