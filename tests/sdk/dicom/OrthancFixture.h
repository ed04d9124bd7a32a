#pragma once

#include "sdk/net/AuthorizationProvider.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <string>

namespace Ombrelix::Testing {

/// Orthanc with its DICOMweb plug-in on free loopback ports, with a temporary storage folder and configuration:
/// the PACS ("ORTHANC", which knows us as "OMBRELIX" for C-FIND, C-GET and C-MOVE to `movePort`) and the DICOMweb
/// server (HTTP basic authorisation with `user` and `password`) of the tests.
class OrthancFixture
{
public:
    OrthancFixture();
    ~OrthancFixture();
    OrthancFixture(OrthancFixture const&) = delete;
    OrthancFixture& operator=(OrthancFixture const&) = delete;

    /// Why Orthanc cannot run here (a missing program or plug-in); empty when it can.
    static std::string missingDependency();

    /// Starts Orthanc and waits until it answers; empty on success, else what failed.
    std::string start();
    void stop();

    /// Sends files to Orthanc with storescu; empty on success, else the tool's output.
    std::string store(QStringList const& files) const;

    int dicomPort() const { return m_dicomPort; }
    int movePort() const { return m_movePort; }
    std::string pacsAddress() const;
    std::string dicomWebRoot() const;

    static constexpr char const* user = "ombrelix";
    static constexpr char const* password = "s3cret";

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    int m_httpPort = 0;
    int m_dicomPort = 0;
    int m_movePort = 0;
};

/// HTTP basic authorisation with the fixture's user and password, counting how often it is asked.
class OrthancAuthorization : public Network::AuthorizationProvider
{
public:
    std::string authorization(Filesystem::Url const&) const override;
    bool refreshAuthorization(Filesystem::Url const&, int) override { return false; }
    bool acquireAuthorization(Filesystem::Url const&, std::string) override { return false; }
    void removeAuthorization(Filesystem::Url const&) override {}
    std::optional<Network::AccessToken> accessToken(Filesystem::Url const&) const override { return std::nullopt; }

    int requests() const { return m_requests; }

private:
    mutable std::atomic<int> m_requests{0};
};

}    // namespace Ombrelix::Testing
