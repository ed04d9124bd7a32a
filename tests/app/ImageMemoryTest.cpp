#include "app/DemoProject.h"
#include "app/Version.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

struct MeasuredRun
{
    int exitCode = -1;    ///< -1 when a signal ended it
    std::uint64_t peakResidentBytes = 0;
    std::string err;
};

/// Runs the launcher with `arguments` in the test's environment changed by `set`, within `addressSpace` bytes of
/// address space (so that a run that would take the machine's memory fails on its own), and measures the most
/// memory it held at once.
MeasuredRun runMeasured(QStringList const& arguments, std::map<QString, QString> const& set, rlim_t addressSpace, QString const& errFile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto const& [name, value] : set)
        environment.insert(name, value);
    // Everything the child needs is made before the fork: it only redirects, limits and executes.
    std::vector<std::string> argumentTexts{TestSupport::builtProgram("ombrelix-dadoru").toStdString()};
    for (QString const& argument : arguments)
        argumentTexts.push_back(argument.toStdString());
    std::vector<std::string> environmentTexts;
    for (QString const& entry : environment.toStringList())
        environmentTexts.push_back(entry.toStdString());
    std::vector<char*> argv;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string const errPath = errFile.toStdString();

    pid_t const child = ::fork();
    if (child == 0)
    {
        int const err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const null = ::open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 0) < 0)
            ::_exit(126);
        rlimit const limit{addressSpace, addressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    MeasuredRun run;
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakResidentBytes = std::uint64_t(usage.ru_maxrss) * 1024;
    QFile file(errFile);
    if (file.open(QIODevice::ReadOnly))
        run.err = file.readAll().toStdString();
    return run;
}

/// One section of an .oxf file: tag, payload length, payload and the CRC-32 of all three.
QByteArray oxfSection(QByteArray const& tag, QByteArray const& payload)
{
    QByteArray section = tag;
    quint64 const length = quint64(payload.size());
    section.append(reinterpret_cast<char const*>(&length), sizeof length);
    section += payload;
    quint32 const crc = quint32(::crc32(0, reinterpret_cast<Bytef const*>(section.constData()), uInt(section.size())));
    section.append(reinterpret_cast<char const*>(&crc), sizeof crc);
    return section;
}

/// 2048³ voxels of zeros in 32 zstd frames of 256 MB each, a file of a few hundred kilobytes: written as 64 slices
/// of one frame (cheap to code), whose record then says 2048 slices of 32 frames.
void writeZerosOf2048Cubed(QString const& path)
{
    {
        SharedImageSet zeros(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(2048, 2048, 64)));
        OmbrelixFile file(path.toStdString());
        file.setCompressionOptions(1, 1, 0, 256);
        auto const saved = file.save(&zeros);
        ASSERT_TRUE(saved) << saved.error();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const written = file.readAll();
    file.close();
    QByteArray grown = written.left(16);
    for (int at = 16; at < written.size();)
    {
        QByteArray const tag = written.mid(at, 4);
        quint64 length = 0;
        std::memcpy(&length, written.constData() + at + 4, sizeof length);
        QByteArray payload = written.mid(at + 12, int(length));
        at += 16 + int(length);
        if (tag == "IMAG")
        {
            // Slices at offset 12, byte size at 197 and block count at 205 of the record.
            qint32 const slices = 2048;
            quint64 const byteSize = quint64(2048) * 2048 * 2048;
            quint32 const blocks = 32;
            payload.replace(12, sizeof slices, reinterpret_cast<char const*>(&slices), sizeof slices);
            payload.replace(197, sizeof byteSize, reinterpret_cast<char const*>(&byteSize), sizeof byteSize);
            payload.replace(205, sizeof blocks, reinterpret_cast<char const*>(&blocks), sizeof blocks);
        }
        for (int copy = 0; copy < (tag == "BLCK" ? 32 : 1); ++copy)
            grown += oxfSection(tag, payload);
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(grown), grown.size());
}

}    // namespace

// A file of a few hundred kilobytes holds 2048³ voxels of zeros: 8 GB as an image, within the limit for one image on
// a machine of 22 GB, but not with the copies the export works on.
TEST(ImageMemory, TheExportRefusesAnImageWhoseCopiesWouldNotFitBeforeTakingItsMemory)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QString const project = home.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    QStringList const images = QDir(project + "/data").entryList({"*.oxf"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(images.isEmpty());
    QString const image = project + "/data/" + images.front();
    ASSERT_NO_FATAL_FAILURE(writeZerosOf2048Cubed(image));
    EXPECT_LT(QFileInfo(image).size(), 1 << 20);

    // The limit of a machine of 22 GB, whatever this one has.
    QString const config = home.path() + "/config";
    Properties settings;
    settings.setParam(ImageSizeLimit::settingKey, 11 * 1024);
    ASSERT_TRUE(QDir().mkpath(config + "/" + organisationName));
    ASSERT_TRUE(PropertiesIO::saveToXML(settings, (config + "/" + organisationName + "/" + applicationName + ".xml").toStdString()));

    MeasuredRun const run = runMeasured({"export", project, home.path() + "/out"},
                                        {{"HOME", home.path()}, {"XDG_CONFIG_HOME", config}, {"QT_QPA_PLATFORM", "offscreen"}},
                                        rlim_t(6) << 30, home.path() + "/err.txt");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("the image needs 8 GB of memory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("copies"), std::string::npos) << run.err;
    EXPECT_LT(run.peakResidentBytes, std::uint64_t(1) << 30);
    RecordProperty("peakResidentMB", std::to_string(run.peakResidentBytes >> 20));
}
