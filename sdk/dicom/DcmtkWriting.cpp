/*
 * Turns numbers and image geometry into the text that DICOM attributes hold, and saves a finished
 * dataset. Geometry values pass through decimal(), and multi-valued attributes join the results
 * with backslashes. planeGeometryOf() gives what all slices share, slicePosition() what differs
 * from slice to slice. saveAtomically() works on a staged file and replaces the target once that
 * file has loaded again.
 */
#include "sdk/dicom/DcmtkWriting.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/image/SharedImage.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <fmt/core.h>

#include <algorithm>

namespace Ombrelix::Dicom {

OFString decimal(double value)
{
    // Gives up one significant digit at a time until the text fits: -1/30000 takes 18 characters
    // at precision 12 and 17 at 11, and is returned at 10 as -3.333333333e-05, which has 16.
    for (int precision = 12; precision > 1; --precision)
    {
        std::string text = fmt::format("{:.{}g}", value, precision);
        if (text.size() <= 16)
            return text.c_str();
    }
    return fmt::format("{:.1e}", value).c_str();
}

OFString newUid()
{
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return uid;
}

bool isAscii(std::string const& text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

OFString PlaneGeometry::pixelSpacing() const
{
    // y comes first because it is the distance between rows: a spacing of (0.5, 0.8, 3) gives
    // "0.8\0.5".
    return decimal(spacing.y()) + "\\" + decimal(spacing.x());
}

OFString PlaneGeometry::orientation() const
{
    OFString text;
    for (double value : {rowDirection.x(), rowDirection.y(), rowDirection.z(), columnDirection.x(), columnDirection.y(), columnDirection.z()})
        text += (text.empty() ? "" : "\\") + decimal(value);
    return text;
}

PlaneGeometry planeGeometryOf(SharedImage const& image)
{
    Eigen::Matrix4d const& matrix = image.matrix();
    PlaneGeometry geometry;
    geometry.rowDirection = matrix.block<3, 1>(0, 0).normalized();
    geometry.columnDirection = matrix.block<3, 1>(0, 1).normalized();
    // The directions were normalised, so the length of each matrix column has to go into the
    // spacing: a spacing of 0.5 along a column of length 2 becomes 1.
    geometry.spacing = image.descriptor().spacing().cwiseProduct(
        Eigen::Vector3d(matrix.block<3, 1>(0, 0).norm(), matrix.block<3, 1>(0, 1).norm(), matrix.block<3, 1>(0, 2).norm()));
    return geometry;
}

OFString slicePosition(SharedImage const& image, int slice)
{
    Eigen::Vector3d const position = image.pixelToWorld(Eigen::Vector3d(0.0, 0.0, slice));
    return decimal(position.x()) + "\\" + decimal(position.y()) + "\\" + decimal(position.z());
}

Ombrelix::Utils::Expected<void> saveAtomically(DcmDataset& dataset, std::string const& path)
{
    auto staged = Ombrelix::Filesystem::StagedFiles::create(path);
    if (!staged)
        return Ombrelix::Utils::makeUnexpected(fmt::format("the file cannot be written ({})", staged.error()));
    DcmFileFormat file(&dataset);
    OFCondition const status = file.saveFile(staged->path().c_str(), EXS_LittleEndianExplicit);
    if (status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("the file cannot be written ({})", status.text()));
    // The check loads the staged path after saveFile() has returned, so it tests what reached the
    // disk and not the dataset in memory.
    auto committed = staged->commit([&]() -> Ombrelix::Utils::Expected<void> {
        DcmFileFormat written;
        OFCondition const read = written.loadFile(staged->path().c_str());
        if (read.bad())
            return Ombrelix::Utils::makeUnexpected(fmt::format("it does not read back ({})", read.text()));
        return {};
    });
    if (!committed)
        return Ombrelix::Utils::makeUnexpected(fmt::format("the file cannot be written ({})", committed.error()));
    return {};
}

}    // namespace Ombrelix::Dicom
