#pragma once

#include "tests/support/ImageFixtures.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::IoTest {

using TestSupport::frame;
using TestSupport::values;

/// Registers once per process, before the extension table is first built: the image readers and writers,
/// stand-ins for the DICOM readers ("DICOM.DicomIOAlgorithmFile", "DICOM.DicomIOAlgorithmBrowser"), a reader
/// "Vector.VecIo;Vector graphics" claiming "svg", "vec" and "dcm", and a script reader "PYTHON.PythonScriptIo"
/// claiming "py" (one of the readers that never enter the table).
void registerReaders();

/// What the DICOM stand-ins do: they record each location they are given and return what `produce` makes of it,
/// or, when `produce` is empty, what the real DICOM reader of sdk/dicom reads there.
struct FakeDicom
{
    static std::function<OwningDataList(std::string const& location)> produce;
    static std::vector<std::string> locations;
    /// Forgets the calls and the producer.
    static void reset();
};

/// A set holding the frames.
template <class T>
std::unique_ptr<SharedImageSet> set(std::vector<std::unique_ptr<TypedImage<T>>> frames,
                                    Data::Modality modality = Data::Modality::NA)
{
    auto images = std::make_unique<SharedImageSet>();
    images->setModality(modality);
    for (auto& image : frames)
        images->add(std::move(image));
    return images;
}

template <class T>
std::unique_ptr<SharedImageSet> set(std::unique_ptr<TypedImage<T>> image, Data::Modality modality = Data::Modality::NA)
{
    std::vector<std::unique_ptr<TypedImage<T>>> frames;
    frames.push_back(std::move(image));
    return set(std::move(frames), modality);
}

/// Writes the set with the registered writer for the path's extension; false when that fails.
bool writeImage(SharedImageSet const& images, QString const& path);

/// Writes several sets into one OmbrelixFile.
bool writeOxf(std::vector<SharedImageSet const*> const& sets, QString const& path);

}    // namespace Ombrelix::IoTest
