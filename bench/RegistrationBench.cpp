// The registration panel's global registration, rigid and affine, of two 256^3 volumes related by a known motion,
// against plastimatch and against ITK's registration method with the same metric (Mattes mutual information) called
// directly, with each one's residual on the known motion. The references get at most five minutes each.
//
// Arguments after the benchmark flags: "rigid" or "affine" runs only that model; "--ours-only" leaves the references
// out (for profiling).
#include "bench/ApplicationEnvironment.h"
#include "bench/ComparisonTable.h"
#include "bench/RegistrationBenchItk.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/ImageRegistration.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"

#include <Eigen/Geometry>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Ombrelix;

namespace {

constexpr double referenceLimitSeconds = 300.0;
std::array<int, 3> const benchSize{256, 256, 256};

/// 256^3 voxels of 1 mm: a body of water with three brighter or darker ellipsoids, so that no rotation maps it onto
/// itself.
std::unique_ptr<SharedImageSet> registrationBody()
{
    ImageDescriptor descriptor(PixelType::Short, {256, 256, 256});
    auto image = MemImage::create(descriptor);
    auto* voxels = static_cast<std::int16_t*>(image->data());
    std::size_t i = 0;
    for (int z = 0; z < 256; ++z)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x, ++i)
            {
                Eigen::Vector3d const p(x, y, z);
                auto inside = [&p](Eigen::Vector3d const& c, Eigen::Vector3d const& r) { return ((p - c).array() / r.array()).matrix().squaredNorm() <= 1; };
                voxels[i] = inside({96, 110, 120}, {24, 36, 40})    ? 900
                            : inside({170, 150, 140}, {20, 20, 30}) ? -300
                            : inside({128, 128, 128}, {100, 80, 110}) ? 40
                                                                      : -1000;
            }
    return std::make_unique<SharedImageSet>(std::move(image));
}

Eigen::Vector3d const benchCentre = Eigen::Vector3d::Constant(127.5);

/// The known motion of fixed-world points into moving-world points: a rotation of 5 degrees about z and -3 about x
/// and a shift of (6, -4, 5) mm about the centre; the affine one scales and shears as well.
Eigen::Matrix4d knownMotion(bool affine)
{
    Eigen::Affine3d motion = Eigen::Translation3d(benchCentre + Eigen::Vector3d(6, -4, 5)) * Eigen::AngleAxisd(5 * M_PI / 180, Eigen::Vector3d::UnitZ())
                             * Eigen::AngleAxisd(-3 * M_PI / 180, Eigen::Vector3d::UnitX());
    if (affine)
    {
        Eigen::Matrix3d stretch;
        stretch << 1.04, 0.02, 0, 0, 0.97, -0.015, 0, 0, 1.02;
        motion = motion * Eigen::Affine3d(stretch);
    }
    return (motion * Eigen::Translation3d(-benchCentre)).matrix();
}

/// How far a found transform takes points from where the known motion takes them: at the volume's centre, and the
/// largest over the volume's eight corners (where an error of rotation or scale shows most).
struct Residual
{
    double centre = NAN;
    double corners = NAN;
};

Residual residualMm(Eigen::Matrix4d const& found, Eigen::Matrix4d const& known)
{
    Residual residual;
    residual.centre = ((found - known) * benchCentre.homogeneous()).norm();
    residual.corners = 0.0;
    for (int corner = 0; corner < 8; ++corner)
    {
        Eigen::Vector4d const p(corner & 1 ? 255.0 : 0.0, corner & 2 ? 255.0 : 0.0, corner & 4 ? 255.0 : 0.0, 1.0);
        residual.corners = std::max(residual.corners, ((found - known) * p).norm());
    }
    return residual;
}

/// The fixed-to-moving matrix of a transform file plastimatch wrote (versor rigid or affine, about its centre).
std::optional<Eigen::Matrix4d> plastimatchTransform(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::vector<double> parameters, centre;
    auto numbersAfter = [](QString const& line) {
        std::vector<double> numbers;
        for (QString const& word : line.section(':', 1).split(' ', Qt::SkipEmptyParts))
            numbers.push_back(word.toDouble());
        return numbers;
    };
    QTextStream stream(&file);
    while (!stream.atEnd())
    {
        QString const line = stream.readLine();
        if (line.startsWith("Parameters:"))
            parameters = numbersAfter(line);
        else if (line.startsWith("FixedParameters:"))
            centre = numbersAfter(line);
    }
    if (centre.size() != 3 || (parameters.size() != 6 && parameters.size() != 12))
        return std::nullopt;
    Eigen::Matrix3d linear;
    Eigen::Vector3d translation;
    if (parameters.size() == 6)
    {
        Eigen::Vector3d const v(parameters[0], parameters[1], parameters[2]);
        linear = Eigen::Quaterniond(std::sqrt(std::max(0.0, 1.0 - v.squaredNorm())), v.x(), v.y(), v.z()).toRotationMatrix();
        translation = Eigen::Vector3d(parameters[3], parameters[4], parameters[5]);
    }
    else
    {
        linear = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor> const>(parameters.data());
        translation = Eigen::Vector3d(parameters[9], parameters[10], parameters[11]);
    }
    Eigen::Vector3d const c(centre[0], centre[1], centre[2]);
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    transform.topLeftCorner<3, 3>() = linear;
    transform.topRightCorner<3, 1>() = c + translation - linear * c;
    return transform;
}

struct Timed
{
    double seconds = NAN;
    Residual residual;
    bool stopped = false;
};

Timed plastimatchOn(QTemporaryDir const& folder, bool affine, Eigen::Matrix4d const& known)
{
    QString const output = folder.filePath(affine ? "affine.txt" : "rigid.txt");
    QFile commands(folder.filePath("commands.txt"));
    commands.open(QIODevice::WriteOnly);
    commands.write(QString("[GLOBAL]\nfixed=%1\nmoving=%2\nxform_out=%3\n\n[STAGE]\nxform=%4\noptim=%5\nimpl=itk\nmetric=mi\nmax_its=200\nres=4 4 4\n\n"
                           "[STAGE]\nres=2 2 2\n\n[STAGE]\nres=1 1 1\n")
                       .arg(folder.filePath("fixed.mha"), folder.filePath("moving.mha"), output, affine ? "affine" : "rigid", affine ? "rsg" : "versor")
                       .toUtf8());
    commands.close();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    Timed timed;
    auto const start = std::chrono::steady_clock::now();
    process.start("plastimatch", {"register", commands.fileName()});
    if (!process.waitForFinished(int(referenceLimitSeconds * 1000)))
    {
        process.kill();
        process.waitForFinished();
        timed.stopped = true;
    }
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (auto const found = plastimatchTransform(output); found && !timed.stopped)
        timed.residual = residualMm(*found, known);
    return timed;
}

void registrationBench(QTemporaryDir const& folder, SharedImageSet& fixed, bool affine, bool withReferences)
{
    Eigen::Matrix4d const known = knownMotion(affine);
    // The moving volume holds the body moved in its voxels, as a scanner would have seen it.
    auto moving = registrationBody();
    moving->setMatrix(known, 0);
    ImageResamplingAlgorithm resample(moving.get(), &fixed);
    resample.setCreateNew(false);
    resample.compute();
    auto const* fixedVoxels = static_cast<std::int16_t const*>(fixed.mem(0)->data());
    auto const* movingVoxels = static_cast<std::int16_t const*>(moving->mem(0)->data());

    Properties settings;
    settings.setParam("Mode", std::string("Linear"));
    Properties* linear = settings.subProperties("Linear", true);
    linear->setParam("affine", affine);
    Properties* optimizer = linear->subProperties("Optimizer", true);
    optimizer->setParam("dim", affine ? 12 : 6);
    optimizer->setParam("type", 34);
    optimizer->setParam("updateOnlyIfBetter", true);
    settings.subProperties("SimilarityMeasureFactory", true);
    Timed ours;
    auto const start = std::chrono::steady_clock::now();
    ImageRegistration registration(&fixed, moving.get(), 0, true);
    registration.configure(&settings);
    registration.compute();
    ours.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The moving set is placed by the inverse of the found fixed-to-moving transform.
    ours.residual = residualMm(moving->matrix(0).inverse(), known);
    std::string const work = std::string(affine ? "affine" : "rigid") + " registration of two 256^3 volumes";
    std::printf("%s: ours %.2f s (residual %.3f mm at the centre, %.3f mm at the corners)\n", work.c_str(), ours.seconds, ours.residual.centre,
                ours.residual.corners);
    if (!withReferences)
        return;

    Timed itk;
    RegistrationBenchItk::Outcome const outcome = RegistrationBenchItk::registerWithItk(fixedVoxels, movingVoxels, benchSize, affine, referenceLimitSeconds);
    itk.seconds = outcome.seconds;
    itk.stopped = outcome.stopped;
    itk.residual = residualMm(Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor> const>(outcome.fixedToMoving.data()), known);
    std::printf("%s: ITK's method with Mattes MI %.2f s%s (residual %.3f mm at the centre, %.3f mm at the corners), ratio %.3f\n", work.c_str(),
                itk.seconds, itk.stopped ? " (stopped)" : "", itk.residual.centre, itk.residual.corners, ours.seconds / itk.seconds);

    Timed plastimatch;
    if (RegistrationBenchItk::writeMetaImage(folder.filePath("fixed.mha").toStdString(), fixedVoxels, benchSize)
        && RegistrationBenchItk::writeMetaImage(folder.filePath("moving.mha").toStdString(), movingVoxels, benchSize))
        plastimatch = plastimatchOn(folder, affine, known);
    std::printf("%s: plastimatch %.2f s%s (residual %.3f mm at the centre, %.3f mm at the corners), ratio %.3f\n", work.c_str(), plastimatch.seconds,
                plastimatch.stopped ? " (stopped)" : "", plastimatch.residual.centre, plastimatch.residual.corners, ours.seconds / plastimatch.seconds);

    std::string const stopped = " (stopped at " + std::to_string(int(referenceLimitSeconds)) + " s)";
    BenchComparison::row(work, "ITK's registration method, Mattes MI" + (itk.stopped ? stopped : std::string()), ours.seconds, itk.seconds);
    BenchComparison::row(work, "plastimatch" + (plastimatch.stopped ? stopped : std::string()), ours.seconds, plastimatch.seconds);
}

}    // namespace

int main(int argc, char** argv)
{
    BenchEnvironment::runAsTheApplication(argv);
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    bool withReferences = true, rigid = true, affine = true;
    for (int i = 1; i < argc; ++i)
    {
        withReferences = withReferences && std::strcmp(argv[i], "--ours-only") != 0;
        if (std::strcmp(argv[i], "rigid") == 0)
            affine = false;
        if (std::strcmp(argv[i], "affine") == 0)
            rigid = false;
    }
    QTemporaryDir folder;
    auto fixed = registrationBody();
    if (rigid)
        registrationBench(folder, *fixed, false, withReferences);
    if (affine)
        registrationBench(folder, *fixed, true, withReferences);
    return 0;
}
