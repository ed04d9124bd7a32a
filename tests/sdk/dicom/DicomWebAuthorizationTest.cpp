/*
 * Lists series from a small local HTTP server that demands a login, and checks which Authorization
 * headers it receives and how often the user is asked. The fixture starts the server, installs an
 * answerer that fills in or rejects the login dialog, and sets a fresh default provider. Requests
 * run on a worker thread while the GUI thread handles events, because the dialog has to be
 * answered there. The server prints each header it gets, so a test can compare the exact sequence
 * of attempts. The default provider and the answerer are shared by the whole process and are put
 * back after each test.
 */
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DefaultAuthorization.h"
#include "sdk/dicom/DicomLocation.h"
#include "sdk/dicom/RemoteSources.h"
#include "sdk/net/QtAuthorizationProvider.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "sdk/qt/DialogSeam.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

/// A loopback DICOMweb stand-in that answers every GET with an empty JSON list when it carries `expected` as its
/// Authorization header, and 401 otherwise; it reports the header of each request ("-" for none).
char const serverScript[] = R"(
import http.server, sys
expected = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        received = self.headers.get("Authorization")
        print(received or "-", flush=True)
        accepted = received == expected
        body = b"[]" if accepted else b"{}"
        self.send_response(200 if accepted else 401)
        if not accepted:
            self.send_header("WWW-Authenticate", 'Basic realm="dicom"')
        self.send_header("Content-Type", "application/dicom+json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

std::string basic(std::string const& user, std::string const& password)
{
    // User and password are joined by a colon before encoding. The server's expected header and
    // the tests' expectations both come from here, so they agree byte for byte.
    return "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
}

/// Runs `work` on a thread of its own while the GUI thread keeps handling events, as a background load does.
template <class Work>
auto onWorker(Work work)
{
    // Waiting on the future alone would deadlock: the worker waits for the login dialog, and the
    // dialog needs the GUI thread's events. So the loop alternates short waits with event
    // handling. get() also passes on an exception thrown by the work.
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

/// Its header is refused until a refresh replaces it with the accepted one.
class RefreshingProvider : public Network::AuthorizationProvider
{
public:
    explicit RefreshingProvider(std::string accepted) : m_accepted(std::move(accepted)) {}

    std::string authorization(Filesystem::Url const&) const override { return m_header; }
    bool refreshAuthorization(Filesystem::Url const&, int) override
    {
        // Returning true reports a new header, so the request is worth repeating with what
        // authorization() now gives.
        ++refreshes;
        m_header = m_accepted;
        return true;
    }
    bool acquireAuthorization(Filesystem::Url const&, std::string) override
    {
        // Counts the call and refuses it, so a login that is asked for despite the refresh is
        // noticed and cannot make the request succeed.
        ++logins;
        return false;
    }
    void removeAuthorization(Filesystem::Url const&) override {}
    std::optional<Network::AccessToken> accessToken(Filesystem::Url const&) const override { return std::nullopt; }

    // Plain integers are enough: the worker writes them, and the test reads them only after
    // onWorker has returned, when the worker's task is finished.
    int refreshes = 0;
    int logins = 0;

private:
    std::string m_accepted;
    std::string m_header = "Bearer stale";
};

// What the answerer saw of one login dialog, kept so that the test can check it after the request.
struct LoginRequest
{
    QString key;
    QString text;
    bool onGuiThread = false;
};

class DicomWebAuthorization : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With "-c" the argument after the script becomes sys.argv[1], the one header the server
        // accepts.
        m_server.start("/usr/bin/python3", {"-c", serverScript, QString::fromStdString(basic("ana", "secret"))});
        ASSERT_TRUE(m_server.waitForStarted(10000));
        // The server binds port 0, lets the system choose a free port and prints it as its first
        // line. The loop ends once a whole line is there or nothing has come for ten seconds; in
        // the latter case the port reads as 0 and the assertion below fails.
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000))
        {
        }
        int const port = m_server.readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
        m_root = "http://127.0.0.1:" + std::to_string(port);

        // The lambda holds a pointer to this fixture, so the previous answerer is stored and put
        // back in TearDown before the fixture is gone.
        m_previousAnswerer = QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::Dialog, [this](QtHelpers::DialogRequest const& request) {
            // Recorded before the answer is chosen, so rejected dialogs are counted too.
            m_logins.push_back({request.key, request.text, QThread::currentThread() == qApp->thread()});
            QtHelpers::DialogAnswer answer;
            answer.code = QDialog::Rejected;
            // Read each time a dialog appears, so a test can change the password between requests.
            // No password means that the dialog is cancelled.
            if (m_password)
            {
                request.widget->findChild<QLineEdit*>("usernameEdit")->setText("ana");
                request.widget->findChild<QLineEdit*>("passwordEdit")->setText(QString::fromStdString(*m_password));
                answer.code = QDialog::Accepted;
            }
            return std::optional(answer);
        });
        // A new provider knows no logins, so nothing carries over from an earlier test.
        Dicom::setDefaultAuthorizationProvider(std::make_shared<Network::QtAuthorizationProvider>());
    }

    void TearDown() override
    {
        Dicom::setDefaultAuthorizationProvider(nullptr);
        QtHelpers::setDialogAnswerer(std::move(m_previousAnswerer));
        // The server runs until it is stopped, so it is killed and then waited for, before the
        // QProcess is destroyed.
        m_server.kill();
        m_server.waitForFinished();
    }

    /// Lists the server's series from a worker thread, through `cache` (may be null).
    Utils::Expected<std::vector<Dicom::Series>> listSeries(Dicom::DatasetCache* cache = nullptr)
    {
        Utils::Expected<Dicom::Location> const location = Dicom::parseLocation(m_root + "/dicom-web");
        // EXPECT is used because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(location) << location.error();
        // Capturing by reference is sound since onWorker returns only after the work has ended.
        return onWorker([&] { return Dicom::listDicomWebSeries(*location, cache, nullptr); });
    }

    /// The Authorization headers the server received so far, in order.
    std::vector<std::string> receivedHeaders()
    {
        // Reads until the server has been silent for 100 ms, because its output may arrive a
        // little after the HTTP answer. The lines are added to those of earlier calls, so the
        // result covers the whole test, not just the latest request.
        while (m_server.waitForReadyRead(100))
        {
        }
        while (m_server.canReadLine())
            m_headers.push_back(m_server.readLine().trimmed().toStdString());
        return m_headers;
    }

    QProcess m_server;
    std::string m_root;
    // What the answerer types into the login dialog; the default is the password the server
    // accepts.
    std::optional<std::string> m_password = "secret";
    std::vector<LoginRequest> m_logins;
    std::vector<std::string> m_headers;
    QtHelpers::DialogAnswerer m_previousAnswerer;
};

TEST_F(DicomWebAuthorization, TheDefaultProviderAsksForALoginOnTheGuiThreadAndKeepsIt)
{
    auto const listed = listSeries();
    ASSERT_TRUE(listed) << listed.error();

    ASSERT_EQ(m_logins.size(), 1u);
    EXPECT_EQ(m_logins[0].key, "LoginDialog");
    EXPECT_TRUE(m_logins[0].onGuiThread);
    EXPECT_TRUE(m_logins[0].text.contains(QString::fromStdString(m_root))) << m_logins[0].text.toStdString();
    // The first request goes out without a header and gets 401; the second carries the login just
    // entered.
    EXPECT_EQ(receivedHeaders(), (std::vector<std::string>{"-", basic("ana", "secret")}));

    // The login holds for later requests, also through a cache that brings no provider.
    Dicom::DatasetCache cache(16);
    ASSERT_TRUE(listSeries(&cache));
    EXPECT_EQ(m_logins.size(), 1u);
    // The count of logins is still 1 and the last header is the accepted one, so the stored login
    // was used without another question.
    EXPECT_EQ(receivedHeaders().back(), basic("ana", "secret"));
}

TEST_F(DicomWebAuthorization, ACancelledOrRefusedLoginGivesTheRefusalAfterOneQuestion)
{
    struct Case
    {
        std::optional<std::string> password;
        std::vector<std::string> headers;
    };
    // A cancelled dialog leaves nothing to send, so only the bare request is seen. A wrong
    // password is tried once, and the second 401 ends the attempt without asking again.
    for (Case const& c : {Case{std::nullopt, {"-"}}, Case{"wrong", {"-", basic("ana", "wrong")}}})
    {
        SCOPED_TRACE(c.password.value_or("cancelled"));
        // Replaced for each case, so that the login entered in one is not used in the next.
        Dicom::setDefaultAuthorizationProvider(std::make_shared<Network::QtAuthorizationProvider>());
        m_password = c.password;
        m_logins.clear();
        // The received headers add up over both cases, so only those after this count belong to
        // the current one: the first case leaves 1, and the second compares the entries from index
        // 1 on.
        std::size_t const before = receivedHeaders().size();

        auto const listed = listSeries();
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), "The DICOMweb server answered 401 to " + m_root + "/dicom-web/studies");
        EXPECT_EQ(m_logins.size(), 1u);
        std::vector<std::string> const headers = receivedHeaders();
        EXPECT_EQ(std::vector<std::string>(headers.begin() + std::ptrdiff_t(before), headers.end()), c.headers);
    }
}

TEST_F(DicomWebAuthorization, ACacheWithItsOwnProviderNeverFallsBackToTheDefault)
{
    auto own = std::make_shared<Network::StaticAuthorizationProvider>();
    // The static provider sends this token as a Bearer header, which the server does not accept.
    own->addAuthorization(Filesystem::Url(m_root), "project-token");
    Dicom::DatasetCache cache(16);
    cache.setAuthorizationProvider(own);

    EXPECT_FALSE(listSeries(&cache));
    // The default provider would have asked and been given the right password. No recorded dialog
    // shows that it was not consulted.
    EXPECT_TRUE(m_logins.empty());
    // Leaves open how many attempts were made, but each has to carry the cache's own token.
    for (std::string const& header : receivedHeaders())
        EXPECT_EQ(header, "Bearer project-token");
}

TEST_F(DicomWebAuthorization, ARefreshedTokenIsTriedBeforeAnyLogin)
{
    // The refresh turns the stale header into exactly the one the server expects, so the second
    // attempt succeeds.
    auto own = std::make_shared<RefreshingProvider>(basic("ana", "secret"));
    Dicom::DatasetCache cache(16);
    cache.setAuthorizationProvider(own);

    ASSERT_TRUE(listSeries(&cache));
    EXPECT_EQ(own->refreshes, 1);
    EXPECT_EQ(own->logins, 0);
    EXPECT_TRUE(m_logins.empty());
    // Two requests and no more: the stale header first, then the refreshed one.
    EXPECT_EQ(receivedHeaders(), (std::vector<std::string>{"Bearer stale", basic("ana", "secret")}));
}

}    // namespace
