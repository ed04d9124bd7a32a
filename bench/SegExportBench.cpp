// The label map of a 512 x 512 x 300 CT (0.7 x 0.7 x 1.5 mm) in a project of 40 labels of which one is used, written
// as a DICOM segmentation (the writer the exports use, with the option they pass) against the same label map written
// as uncompressed NIfTI. The segmentation's size and time follow the slices that hold the label, not the labels times
// the slices.
#include "bench/ComparisonTable.h"
#include "bench/SyntheticCt.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <cstdio>
#include <stdexcept>
#include <string>

using namespace Ombrelix;

namespace {

/// The seconds the writer `identifier` took for the label map; throws when it failed.
double timedWrite(SharedImageSet& labels, SharedImageSet const& image, std::string const& identifier, QString const& path)
{
    DataList input;
    input.add(&labels);
    std::unique_ptr<IoAlgorithm> writer = FactoryRegistry::get().instantiateIoAlgorithm(identifier, input);
    if (!writer)
        throw std::runtime_error("no writer " + identifier);
    if (auto* dicom = dynamic_cast<DicomIoAlgorithm*>(writer.get()))
    {
        dicom->setAutoCropSegmentations(false);
        dicom->setReferencedImages({&image});
    }
    writer->setLocation(path.toStdString());
    auto const start = std::chrono::steady_clock::now();
    writer->compute();
    if (writer->status() != Algorithm::Success)
        throw std::runtime_error("could not write " + path.toStdString());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    BenchProjects::CtVolume volume = BenchProjects::syntheticCt({512, 512, 300}, {0.7, 0.7, 1.5}, 1);
    // Only the liver is labelled; the project names 40 labels.
    auto& voxels = *volume.labels->mem(0)->typed<std::uint8_t>();
    std::size_t labelled = 0;
    for (std::size_t index = 0; index < voxels.elementCount(); ++index)
    {
        if (voxels[index] == 2)
            voxels[index] = 0;
        labelled += voxels[index] != 0;
    }
    std::map<int, LabelDataComponent::LabelConfig> labels;
    for (int value = 1; value <= 40; ++value)
        labels[value].name = "Label " + std::to_string(value);
    volume.labels->components().getOrCreate<LabelDataComponent>().setLabelConfigs(labels);

    QTemporaryDir folder;
    QString const segPath = folder.filePath("labels.dcm");
    QString const niftiPath = folder.filePath("labels.nii");
    double const nifti = timedWrite(*volume.labels, *volume.image, "IO.NiftiIo", niftiPath);
    double const seg = timedWrite(*volume.labels, *volume.image, "DICOM.DicomIOAlgorithmFile", segPath);

    std::printf("label map of 512 x 512 x 300, 40 labels, one used (%zu voxels):\n", labelled);
    std::printf("  DICOM SEG  %8.2f s  %8.1f MB\n", seg, QFileInfo(segPath).size() / 1e6);
    std::printf("  NIfTI      %8.2f s  %8.1f MB\n", nifti, QFileInfo(niftiPath).size() / 1e6);
    BenchComparison::row("write the label map of a 512 x 512 x 300 CT, 40 labels of which one is used, as DICOM SEG", "the same as NIfTI (.nii)",
                         seg, nifti);
    std::printf("ratio (SEG time / NIfTI time): %.2f\n", seg / nifti);
    return 0;
}
