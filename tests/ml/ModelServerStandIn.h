#pragma once

// The model-server stand-in (server/model_server.py) on 127.0.0.1 over https, serving a catalogue signed with a test
// key and model files enciphered with a test store key; the client's settings point at it.

#include "network/Request.h"
#include "tests/ml/StoreTestSupport.h"
#include "tests/support/TestSupport.h"
#include "utils/DadoruSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace Ombrelix::TestSupport {

inline QString randomHex(int bytes)
{
    QFile random("/dev/urandom");
    return random.open(QIODevice::ReadOnly) ? random.read(bytes).toHex() : QString();
}

/// The folder of the stand-in's certificate and keys, for the whole test program.
inline QTemporaryDir const& modelServerWorkFolder()
{
    static QTemporaryDir const folder;
    return folder;
}

/// The client takes its certificate bundle from CURL_CA_BUNDLE once, at the first request of the process, which
/// another suite of the program may send before the stand-in's suite starts: the variable names the stand-in's
/// certificate from before the program's main.
inline bool const modelServerCertificateNamed = [] {
    qputenv("CURL_CA_BUNDLE", (modelServerWorkFolder().path() + "/tls.pem").toUtf8());
    return true;
}();

class ModelServerStandInTest : public testing::Test
{
protected:
    /// The certificate and keys, once per suite.
    static void SetUpTestSuite()
    {
        QString const dir = modelServerWorkFolder().path();
        auto openssl = runProcess("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/tls.key", "-out", dir + "/tls.pem"});
        ASSERT_EQ(openssl.exitCode, 0) << openssl.output;

        writeFile(dir + "/store.key", randomHex(32).toUtf8());
        QFile::setPermissions(dir + "/store.key", QFile::ReadOwner | QFile::WriteOwner);
        writeFile(dir + "/signing.key", randomHex(32).toUtf8());
        auto publicKey = runProcess("/usr/bin/python3", {"-c",
                                                         "import sys\nfrom cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey as K\n"
                                                         "from cryptography.hazmat.primitives import serialization as s\n"
                                                         "k = K.from_private_bytes(bytes.fromhex(open(sys.argv[1]).read().strip()))\n"
                                                         "print(k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw).hex())",
                                                         dir + "/signing.key"});
        ASSERT_EQ(publicKey.exitCode, 0) << publicKey.output;
        s_publicKey = QString::fromStdString(publicKey.output).trimmed().toStdString();
        Network::initManager();
    }

    static void TearDownTestSuite()
    {
        Network::deinitManager();
    }

    void TearDown() override
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    QString rootDir() const { return m_dir.path() + "/root"; }
    QString modelsDir() const { return m_dir.path() + "/models"; }
    Filesystem::Path models() const { return Filesystem::Path(modelsDir().toStdString()); }

    /// Adds the model to the served catalogue (an entry with the same model file name is replaced).
    void publish(QString const& name, QString const& version, QString const& modelFile, QString const& configFile, QString const& acknowledgments = {})
    {
        QStringList arguments{sourceDir() + "/server/model_server.py", "publish", "--root", rootDir(), "--name", name, "--version", version,
                              "--model", modelFile, "--config", configFile, "--store-key-file", modelServerWorkFolder().path() + "/store.key"};
        if (!acknowledgments.isEmpty())
            arguments << "--acknowledgments" << acknowledgments;
        auto published = runProcess("/usr/bin/python3", arguments);
        ASSERT_EQ(published.exitCode, 0) << published.output;
    }

    /// Starts serving the catalogue and points the settings at the server and the models folder.
    void startServer()
    {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start("/usr/bin/python3", {sourceDir() + "/server/model_server.py", "serve", "--root", rootDir(), "--cert", modelServerWorkFolder().path() + "/tls.pem", "--key",
                                            modelServerWorkFolder().path() + "/tls.key", "--signing-key", modelServerWorkFolder().path() + "/signing.key"});
        ASSERT_TRUE(m_server.waitForReadyRead(20000)) << m_server.readAllStandardError().toStdString();
        QString const line = QString::fromUtf8(m_server.readLine()).trimmed();
        ASSERT_TRUE(line.startsWith("LISTENING https://")) << line.toStdString();
        m_url = line.mid(10).toStdString();

        DadoruSettings settings;
        settings.m_modelsDownloadUrl.setValue(m_url);
        settings.m_modelsLocalDir.setValue(modelsDir().toStdString());
        settings.m_modelsKeyFile.setValue((modelServerWorkFolder().path() + "/store.key").toStdString());
        settings.m_modelsCatalogPublicKey.setValue(s_publicKey);
    }

    inline static std::string s_publicKey;
    QTemporaryDir m_dir;
    QProcess m_server;
    std::string m_url;
};

}    // namespace Ombrelix::TestSupport
