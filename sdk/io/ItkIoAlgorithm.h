#pragma once

#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/io/RasterFile.h"

#include "sdk/image/PixelType.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix {

class ImageDescriptor;
class SharedImageSet;

/// Base of the readers and writers of image files that ITK's image IO handles.
///
/// Made for an empty data list it reads the file at its location into one image set, which records the file and
/// the reader in its `DataSourceComponent`; made for a list holding one image set it writes that set there. Which of its formats is used follows from the location's extension.
/// Failures set a non-zero status and log the reason in the category "IO".
class ItkIoAlgorithm : public IoAlgorithm
{
public:
    ~ItkIoAlgorithm() override;

    void compute() override;
    OwningDataList takeOutput() override;
    std::vector<std::string> supportedFileExtensions() const override;

protected:
    using FormatTable = std::vector<std::pair<std::string, IO::RasterFileFormat>>;

    /// `formats` maps lower-case extensions, best known first, to formats; a null `input` makes a reader.
    ItkIoAlgorithm(std::string formatName, FormatTable formats, SharedImageSet const* input);

    /// The `createCompatible` of the classes below: readers for an empty list, writers for one image set.
    template <class T>
    static bool createCompatibleAs(DataList const& data, Algorithm** out)
    {
        if (!data.empty() && (data.size() != 1 || data.getImages().size() != 1))
            return false;
        if (out)
            *out = new T(data.empty() ? nullptr : data.getImages().front());
        return true;
    }

    /// Adds what the format knows of a file to the image set read from it.
    virtual void describeRead(SharedImageSet& /*images*/, IO::RasterHeader const& /*header*/) const {}
    /// A converted copy of the input to write in its place; null writes the input as it is.
    virtual std::unique_ptr<SharedImageSet> preparedForWriting(SharedImageSet const& /*input*/) const { return nullptr; }
    /// Whether the format stores the shift and scale of the values of images like `held` beside the stored values.
    virtual bool keepsValueScaling(ImageDescriptor const& /*held*/) const { return false; }

private:
    /// The entry of the format table whose extension ends the location's file name, or null.
    FormatTable::value_type const* matchingFormat() const;
    Utils::Expected<void> read(FormatTable::value_type const& fileFormat);
    /// Writes the input; on success gives what the user should know of how the file holds it (empty: nothing).
    Utils::Expected<std::string> write(IO::RasterFileFormat format) const;

    std::string m_formatName;
    FormatTable m_formats;
    SharedImageSet const* m_input;
    OwningDataList m_output;
};

/// NIfTI-1 files (".nii", ".nii.gz"); several frames are stored along the fourth axis.
///
/// Values with a shift and scale are written with the matching scl_slope and scl_inter. Read image sets carry a
/// `NiftiIODataComponent` with the file's handedness and its stored pixel type.
class NiftiIoAlgorithm : public ItkIoAlgorithm
{
public:
    explicit NiftiIoAlgorithm(SharedImageSet const* input = nullptr);
    static bool createCompatible(DataList const& data, Algorithm** out) { return createCompatibleAs<NiftiIoAlgorithm>(data, out); }

    /// Writes the voxel axes left-handed (true) or right-handed (false), reversing the slice order where the data is
    /// held the other way; the world position of every voxel stays. Unset: as held.
    void setExportLeftHanded(bool leftHanded) { m_exportLeftHanded = leftHanded; }
    /// Writes the values as this pixel type, with the same values as held (integer types take a slope and
    /// intercept when the values are not whole numbers within their range). Unset: as held.
    void setExportToPixelType(PixelType type) { m_exportPixelType = type; }

protected:
    void describeRead(SharedImageSet& images, IO::RasterHeader const& header) const override;
    std::unique_ptr<SharedImageSet> preparedForWriting(SharedImageSet const& input) const override;
    bool keepsValueScaling(ImageDescriptor const& held) const override;

private:
    std::optional<bool> m_exportLeftHanded;
    std::optional<PixelType> m_exportPixelType;
};

/// MetaImage files (".mha", or ".mhd" with a detached ".raw" data file); frames along the fourth axis.
class MetaImageIoAlgorithm : public ItkIoAlgorithm
{
public:
    explicit MetaImageIoAlgorithm(SharedImageSet const* input = nullptr);
    static bool createCompatible(DataList const& data, Algorithm** out) { return createCompatibleAs<MetaImageIoAlgorithm>(data, out); }
};

/// NRRD files (".nrrd", or ".nhdr" with a detached data file); frames along the fourth axis.
class NrrdIoAlgorithm : public ItkIoAlgorithm
{
public:
    explicit NrrdIoAlgorithm(SharedImageSet const* input = nullptr);
    static bool createCompatible(DataList const& data, Algorithm** out) { return createCompatibleAs<NrrdIoAlgorithm>(data, out); }
};

/// ITK's HDF5 image layout (".h5", ".hdf5"); frames along the fourth axis.
class Hdf5IoAlgorithm : public ItkIoAlgorithm
{
public:
    explicit Hdf5IoAlgorithm(SharedImageSet const* input = nullptr);
    static bool createCompatible(DataList const& data, Algorithm** out) { return createCompatibleAs<Hdf5IoAlgorithm>(data, out); }
};

/// Bitmaps (".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"): one 2D frame without position or orientation.
class ImageIoAlgorithm : public ItkIoAlgorithm
{
public:
    explicit ImageIoAlgorithm(SharedImageSet const* input = nullptr);
    static bool createCompatible(DataList const& data, Algorithm** out) { return createCompatibleAs<ImageIoAlgorithm>(data, out); }
};

}    // namespace Ombrelix
