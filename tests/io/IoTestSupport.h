#pragma once

#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::IoTest {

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

/// A frame of pixel type T filled with `values` (zeros when empty) in element order, with metric spacing.
template <class T>
std::unique_ptr<TypedImage<T>> frame(Eigen::Vector3i const& dimensions, std::vector<T> const& values = {},
                                     Eigen::Vector3d const& spacing = Eigen::Vector3d::Ones(), int channels = 1)
{
    ImageDescriptor descriptor(PixelTypeOf<T>::value, dimensions, channels);
    descriptor.setSpacing(spacing, true);
    auto image = TypedImage<T>::zeros(descriptor);
    for (std::size_t i = 0; i < values.size(); ++i)
        (*image)[i] = values[i];
    return image;
}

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

/// The elements of a frame as T (empty when the frame is of another type).
template <class T>
std::vector<T> values(MemImage const& image)
{
    auto const* typed = image.typed<T>();
    return typed ? std::vector<T>(typed->pointer(), typed->pointer() + typed->elementCount()) : std::vector<T>{};
}

}    // namespace Ombrelix::IoTest
