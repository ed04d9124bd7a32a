/*
 * Walks the structure of an HDF5 file and refuses one that reaches into other files, holds too
 * many links or declares too much metadata. The library iterates over the root's attributes and
 * then over the links below it, calling back into the functions here. One `Inspection` goes
 * through all callbacks and carries the running totals and the reason for a refusal. A callback
 * returns 0 to go on, 1 after a refusal and -1 on failure, and the first value other than 0 ends
 * the walk. Sizes are taken from declarations; no values are read.
 */
#include "sdk/io/Hdf5StructureCheck.h"

#include "sdk/io/Hdf5Handle.h"

#include <fmt/core.h>

#include <cstdint>
#include <optional>

namespace Ombrelix::IO {

namespace {

constexpr std::uint64_t maximumMetadataBytes = std::uint64_t(16) << 20;
constexpr std::uint64_t maximumLinks = 100000;

// Lives for one check. An empty `refusal` means that nothing was refused, so whoever returns 1 has
// to set it first.
struct Inspection
{
    std::uint64_t links = 0;
    std::uint64_t metadataBytes = 0;
    std::string refusal;
};

/// The bytes that reading a dataset or attribute of this dataspace and type whole takes; nothing when it overflows.
std::optional<std::uint64_t> declaredBytes(hid_t space, hid_t type)
{
    hssize_t const points = H5Sget_simple_extent_npoints(space);
    std::size_t const size = H5Tget_size(type);
    std::uint64_t bytes = 0;
    // A negative count is the library's sign of failure and gives nothing as well.
    if (points < 0 || __builtin_mul_overflow(std::uint64_t(points), std::uint64_t(size), &bytes))
        return std::nullopt;
    return bytes;
}

/// Counts `bytes` of metadata; false, with the reason, beyond the cap.
bool chargeMetadata(Inspection& inspection, std::string const& what, std::optional<std::uint64_t> bytes)
{
    // The second test bounds `*bytes` before it is added, so the sum cannot overflow. With 10 MiB
    // counted, another 8 MiB is refused because 18 is over 16, and the total stays at 10.
    if (bytes && *bytes <= maximumMetadataBytes && inspection.metadataBytes + *bytes <= maximumMetadataBytes)
    {
        inspection.metadataBytes += *bytes;
        return true;
    }
    // Tells two cases apart: an item that would fit alone but not on top of the others, and an
    // item that is too large by itself or whose size could not be computed.
    inspection.refusal = bytes && *bytes <= maximumMetadataBytes
                             ? fmt::format("the metadata of the file goes beyond the {} MiB allowed for it at {}", maximumMetadataBytes >> 20, what)
                             : fmt::format("{} declares {} bytes, more than the {} MiB allowed for metadata", what,
                                           bytes ? std::to_string(*bytes) : std::string("more than 2^64"), maximumMetadataBytes >> 20);
    return false;
}

// Gives the attribute callback the name of the object as well, which it needs for the reason it
// reports.
struct AttributeVisit
{
    Inspection* inspection;
    std::string object;
};

// The signature is fixed by `H5Aiterate2`, which passes its last argument through as `data`.
extern "C" herr_t inspectAttribute(hid_t location, char const* name, H5A_info_t const*, void* data)
{
    auto& visit = *static_cast<AttributeVisit*>(data);
    Hdf5Handle const attribute(H5Aopen(location, name, H5P_DEFAULT), H5Aclose);
    if (!attribute)
        return -1;
    Hdf5Handle const space(H5Aget_space(attribute.get()), H5Sclose);
    Hdf5Handle const type(H5Aget_type(attribute.get()), H5Tclose);
    if (!space || !type)
        return -1;
    return chargeMetadata(*visit.inspection, fmt::format("the attribute '{}' of '{}'", name, visit.object), declaredBytes(space.get(), type.get())) ? 0 : 1;
}

/// 0 to go on, 1 refused (the reason in `inspection`), -1 failed.
herr_t inspectAttributes(hid_t object, std::string const& name, Inspection& inspection)
{
    AttributeVisit visit{&inspection, name};
    hsize_t index = 0;
    return H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_NATIVE, &index, inspectAttribute, &visit);
}

herr_t inspectDataset(hid_t dataset, std::string const& name, Inspection& inspection)
{
    Hdf5Handle const properties(H5Dget_create_plist(dataset), H5Pclose);
    if (!properties)
        return -1;
    // This and the test for external files come before the exemption of "VoxelData", so the image
    // dataset is held to them too.
    if (H5Pget_layout(properties.get()) == H5D_VIRTUAL)
    {
        inspection.refusal = fmt::format("the dataset '{}' is a virtual dataset, which reads the datasets of other files", name);
        return 1;
    }
    if (H5Pget_external_count(properties.get()) != 0)
    {
        inspection.refusal = fmt::format("the dataset '{}' keeps its values in other files", name);
        return 1;
    }
    // "/ITKImage/0/VoxelData" gives "VoxelData"; for a name without a slash, `npos + 1` wraps to 0
    // and the whole name is taken.
    std::string const leaf = name.substr(name.find_last_of('/') + 1);
    if (leaf == "VoxelData")
        return 0;    // the image, charged against the image size limit once its header is read
    Hdf5Handle const space(H5Dget_space(dataset), H5Sclose);
    Hdf5Handle const type(H5Dget_type(dataset), H5Tclose);
    if (!space || !type)
        return -1;
    return chargeMetadata(inspection, fmt::format("the dataset '{}'", name), declaredBytes(space.get(), type.get())) ? 0 : 1;
}

extern "C" herr_t inspectLink(hid_t group, char const* name, H5L_info_t const* info, void* data)
{
    auto& inspection = *static_cast<Inspection*>(data);
    // `H5Lvisit` gives names relative to the root and without a leading slash.
    std::string const path = std::string("/") + name;
    // Counts links of every type, so an object with two hard links counts twice, and its metadata
    // is charged each time.
    if (++inspection.links > maximumLinks)
    {
        inspection.refusal = fmt::format("the file holds more than {} links", maximumLinks);
        return 1;
    }
    // External links are one kind of user-defined link; the others are refused too, because their
    // meaning lies outside the format.
    if (info->type == H5L_TYPE_EXTERNAL || info->type >= H5L_TYPE_UD_MIN)
    {
        inspection.refusal = fmt::format("'{}' links to another file", path);
        return 1;
    }
    if (info->type != H5L_TYPE_HARD)
        return 0;    // soft links name objects of this file, each inspected through its hard link
    Hdf5Handle const object(H5Oopen(group, name, H5P_DEFAULT), H5Oclose);
    if (!object)
        return -1;
    // Groups, datasets and named types can all carry attributes, so these are inspected before the
    // type of the object is asked for.
    if (herr_t const attributes = inspectAttributes(object.get(), path, inspection); attributes != 0)
        return attributes;
    return H5Iget_type(object.get()) == H5I_DATASET ? inspectDataset(object.get(), path, inspection) : 0;
}

}    // namespace

Utils::Expected<void> checkHdf5Structure(std::string const& path)
{
    // Declared first and so destroyed last: the handles below are closed while error printing is
    // still off.
    QuietHdf5Errors const quiet;

    auto const damaged = [] { return Utils::makeUnexpected(std::string("the HDF5 structure of the file is damaged")); };
    Hdf5Handle const file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file)
        return Utils::makeUnexpected(std::string("the file is not a readable HDF5 file"));
    Hdf5Handle const root(H5Gopen2(file.get(), "/", H5P_DEFAULT), H5Gclose);
    if (!root)
        return damaged();
    Inspection inspection;
    // `H5Lvisit` reports links and thus never the root itself, whose attributes have to be
    // inspected separately.
    herr_t result = inspectAttributes(root.get(), "/", inspection);
    if (result == 0)
        result = H5Lvisit(root.get(), H5_INDEX_NAME, H5_ITER_NATIVE, inspectLink, &inspection);
    // Looked at before `result`, so that a specific reason takes precedence over the general
    // message about damage.
    if (!inspection.refusal.empty())
        return Utils::makeUnexpected(inspection.refusal);
    if (result < 0)
        return damaged();
    return {};
}

}    // namespace Ombrelix::IO
