// The certificate bundle is read once per process, so these cases run the requests in child processes
// (network_request_probe) against an https stand-in with a self-signed certificate made here.
#include "network/ServerCheck.h"
#include "sdk/net/TransferPolicy.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

/// Serves "/" with "secure", "/to-self" with a redirect to "/" and "/to-http" with a redirect to the plain-http
/// URL given as its second argument.
char const* const HttpsStandIn = R"(
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path in ('/to-http', '/to-self'):
            self.send_response(302)
            self.send_header('Location', sys.argv[2] if self.path == '/to-http' else '/')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        self.send_response(200)
        self.send_header('Content-Length', '6')
        self.end_headers()
        self.wfile.write(b'secure')
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1] + '/cert.pem', sys.argv[1] + '/key.pem')
server.socket = context.wrap_socket(server.socket, server_side=True)
print('LISTENING https://127.0.0.1:%d' % server.server_address[1], flush=True)
server.serve_forever()
)";

// Each test gets a fresh certificate, an https server using it and a plain http server as a
// forbidden redirect target. Because the certificate is self-signed, a client accepts the https
// server only if it was given cert.pem as its bundle.
class CertificateBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestSupport::hasProgram("openssl"))
            GTEST_SKIP() << "openssl is needed to make a self-signed certificate";
        ASSERT_TRUE(m_folder.isValid());
        // The key is written without a passphrase so that the Python server can load it
        // unattended. The address is also given as a subject alternative name, since clients check
        // an IP address against that entry.
        TestSupport::ProcessResult const made = TestSupport::runProcess(
            "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", m_folder.filePath("key.pem"), "-out", m_folder.filePath("cert.pem")});
        ASSERT_EQ(made.exitCode, 0) << made.output;

        m_standIn.start("/usr/bin/python3", {"-c", HttpsStandIn, m_folder.path(), QString::fromStdString(m_plain.url() + "/plain")});
        ASSERT_TRUE(m_standIn.waitForReadyRead(20000)) << m_standIn.readAllStandardError().toStdString();
        // The server lets the system pick a free port, so its address is known only from the line
        // it prints once it is bound. "LISTENING " is ten characters long, and the rest is the
        // URL.
        QString const line = QString::fromUtf8(m_standIn.readLine()).trimmed();
        ASSERT_TRUE(line.startsWith("LISTENING ")) << line.toStdString();
        m_httpsUrl = line.mid(10);
    }
    void TearDown() override
    {
        // Also runs after a skipped set-up, when no process was started; both calls then return at
        // once.
        m_standIn.kill();
        m_standIn.waitForFinished();
    }

    QTemporaryDir m_folder;
    LoopbackResponder m_plain{[](HttpExchange const&) { return HttpReply::text(200, "plain"); }};
    QProcess m_standIn;
    QString m_httpsUrl;
};

}    // namespace

TEST_F(CertificateBundle, TrustsTheBundleSeenFirstForTheWholeProcess)
{
    QString const bundle = m_folder.filePath("cert.pem");
    EXPECT_EQ(runRequestProbe(bundle, {m_httpsUrl + "/", m_httpsUrl + "/"}), (QStringList{"200 secure", "200 secure"}))
        << "the second request runs after the variable changed";
    // The counter-check: the same request fails without the bundle, so the successes above are due
    // to it.
    EXPECT_EQ(runRequestProbe("", {m_httpsUrl + "/"}), QStringList{"500 "}) << "without the bundle the certificate is not trusted";
}

TEST_F(CertificateBundle, RedirectsFromHttpsNeverLeaveHttps)
{
    // The first address shows that redirects are followed as such, so the second fails because its
    // target is plain http.
    EXPECT_EQ(runRequestProbe(m_folder.filePath("cert.pem"), {m_httpsUrl + "/to-self", m_httpsUrl + "/to-http"}), (QStringList{"200 secure", "500 "}));
    // The plain server saw no request at all, so the redirect was stopped before contact and not
    // merely reported as failed afterwards.
    EXPECT_TRUE(m_plain.exchanges().empty());
}

TEST_F(CertificateBundle, ACheckRefusedForAnUntrustedCertificateSaysSoAndHowToTrustIt)
{
    // This test makes its requests in its own process and needs the certificate to be untrusted
    // there, which a bundle that is already set could change.
    if (!Network::certificateBundlePath().empty())
        GTEST_SKIP() << "CURL_CA_BUNDLE is set for this process";
    ThreadRequests const requests;
    Network::ServerStatus const status = Network::checkServer(Filesystem::Url(m_httpsUrl.toStdString()), nullptr);
    EXPECT_EQ(status.status, Network::ServerStatus::Unreachable);
    EXPECT_NE(status.message.find("certificate of the server at " + m_httpsUrl.toStdString() + " was not trusted"), std::string::npos)
        << status.message;
    EXPECT_NE(status.message.find("CURL_CA_BUNDLE"), std::string::npos);

    // The same address is checked again once nothing listens there, so this has to come last. The
    // message is compared whole, which rules out any added hint about certificates.
    m_standIn.kill();
    m_standIn.waitForFinished();
    EXPECT_EQ(Network::checkServer(Filesystem::Url(m_httpsUrl.toStdString()), nullptr).message, "Server unreachable at " + m_httpsUrl.toStdString() + ".")
        << "a server that is gone is not blamed on its certificate";
}
