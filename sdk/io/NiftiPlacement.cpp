#include "sdk/io/NiftiPlacement.h"

#include <Eigen/Dense>
#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace Ombrelix::IO {

namespace {

// Offsets into the 348-byte NIfTI-1 header.
constexpr std::size_t niftiHeaderSize = 348;
constexpr std::size_t dimOffset = 40;
constexpr std::size_t pixdimOffset = 76;
constexpr std::size_t qformCodeOffset = 252;
constexpr std::size_t sformCodeOffset = 254;
constexpr std::size_t quaternOffset = 256;
constexpr std::size_t qoffsetOffset = 268;
constexpr std::size_t srowOffset = 280;

/// NIfTI stores RAS coordinates, we keep LPS: x and y change sign.
Eigen::Matrix<double, 3, 4> flipXY(Eigen::Matrix<double, 3, 4> matrix)
{
    matrix.row(0) = -matrix.row(0);
    matrix.row(1) = -matrix.row(1);
    return matrix;
}

/// The bytes of a header in either byte order.
class HeaderBytes
{
public:
    explicit HeaderBytes(unsigned char* bytes) : m_bytes(bytes)
    {
        std::int32_t size = 0;
        std::memcpy(&size, bytes, 4);
        m_reversed = size != std::int32_t(niftiHeaderSize);
    }

    bool valid() const
    {
        std::int32_t size = 0;
        std::memcpy(&size, m_bytes, 4);
        return size == std::int32_t(niftiHeaderSize) || reversed(size) == std::int32_t(niftiHeaderSize);
    }

    template <class T>
    T get(std::size_t offset) const
    {
        T value;
        std::memcpy(&value, m_bytes + offset, sizeof(T));
        return m_reversed ? reversed(value) : value;
    }

    template <class T>
    void set(std::size_t offset, T value)
    {
        value = m_reversed ? reversed(value) : value;
        std::memcpy(m_bytes + offset, &value, sizeof(T));
    }

private:
    template <class T>
    static T reversed(T value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    unsigned char* m_bytes;
    bool m_reversed = false;
};

Eigen::Matrix<double, 3, 4> sformOf(HeaderBytes const& header)
{
    Eigen::Matrix<double, 3, 4> sform;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            sform(row, column) = header.get<float>(srowOffset + std::size_t(16 * row + 4 * column));
    return sform;
}

/// The qform as the NIfTI library computes it: rotation from the quaternion, voxel sizes from pixdim (those not above
/// 0 taken as 1) with the sign of pixdim[0] on the third axis.
Eigen::Matrix<double, 3, 4> qformOf(HeaderBytes const& header)
{
    Eigen::Vector3d bcd(header.get<float>(quaternOffset), header.get<float>(quaternOffset + 4), header.get<float>(quaternOffset + 8));
    double a = 1.0 - bcd.squaredNorm();
    if (a < 1e-7)
    {
        bcd.normalize();
        a = 0.0;
    }
    else
        a = std::sqrt(a);
    Eigen::Matrix3d const rotation = Eigen::Quaterniond(a, bcd.x(), bcd.y(), bcd.z()).toRotationMatrix();
    Eigen::Matrix<double, 3, 4> qform;
    for (int axis = 0; axis < 3; ++axis)
    {
        double const size = header.get<float>(pixdimOffset + std::size_t(4 * (axis + 1)));
        double step = size > 0.0 ? size : 1.0;
        if (axis == 2 && header.get<float>(pixdimOffset) < 0.0f)
            step = -step;
        qform.col(axis) = rotation.col(axis) * step;
        qform(axis, 3) = header.get<float>(qoffsetOffset + std::size_t(4 * axis));
    }
    return qform;
}

/// The largest distance between the places the two matrices give the corner voxels of the grid.
double cornersApart(HeaderBytes const& header, Eigen::Matrix<double, 3, 4> const& a, Eigen::Matrix<double, 3, 4> const& b)
{
    Eigen::Vector3d last;
    for (int axis = 0; axis < 3; ++axis)
        last[axis] = std::max(0, int(header.get<std::int16_t>(dimOffset + std::size_t(2 * (axis + 1)))) - 1);
    double apart = 0.0;
    for (int corner = 0; corner < 8; ++corner)
    {
        Eigen::Vector4d const voxel(corner & 1 ? last.x() : 0.0, corner & 2 ? last.y() : 0.0, corner & 4 ? last.z() : 0.0, 1.0);
        apart = std::max(apart, (a * voxel - b * voxel).norm());
    }
    return apart;
}

Eigen::Matrix<double, 3, 4> matrix3x4Of(VoxelToWorld const& values)
{
    return Eigen::Map<Eigen::Matrix<double, 3, 4, Eigen::RowMajor> const>(values.data());
}

VoxelToWorld valuesOfMatrix(Eigen::Matrix<double, 3, 4> const& matrix)
{
    VoxelToWorld values;
    Eigen::Map<Eigen::Matrix<double, 3, 4, Eigen::RowMajor>>(values.data()) = matrix;
    return values;
}

/// How far (in mm) a qform may place a corner voxel from the sform's place and still be written beside it: the
/// rounding of the header's floats, far below any voxel.
constexpr double formsAgree = 0.001;

/// Sets the sform to `sform` and, where a rigid placement gives the same place to every corner voxel, the qform to
/// it: the rotation nearest to its axes (the orthogonal factor of their polar decomposition), with the lengths of its
/// axes as the voxel sizes. Otherwise (a sheared grid) the qform is left unset (code 0), as nibabel leaves it for an
/// image of a new affine: a reader that takes the qform first would put the voxels elsewhere.
void setForms(HeaderBytes& header, Eigen::Matrix<double, 3, 4> const& sform)
{
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            header.set<float>(srowOffset + std::size_t(16 * row + 4 * column), float(sform(row, column)));

    Eigen::Vector3d const sizes = sform.leftCols<3>().colwise().norm().transpose();
    Eigen::Matrix3d axes = sform.leftCols<3>();
    for (int axis = 0; axis < 3; ++axis)
        if (sizes[axis] > 0.0)
            axes.col(axis) /= sizes[axis];
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(axes, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d rotation = svd.matrixU() * svd.matrixV().transpose();
    float qfac = 1.0f;
    if (rotation.determinant() < 0.0)
    {
        qfac = -1.0f;
        rotation.col(2) = -rotation.col(2);
    }
    Eigen::Quaterniond quaternion(rotation);
    if (quaternion.w() < 0.0)
        quaternion.coeffs() = -quaternion.coeffs();
    header.set<float>(quaternOffset, float(quaternion.x()));
    header.set<float>(quaternOffset + 4, float(quaternion.y()));
    header.set<float>(quaternOffset + 8, float(quaternion.z()));
    for (int axis = 0; axis < 3; ++axis)
    {
        header.set<float>(qoffsetOffset + std::size_t(4 * axis), float(sform(axis, 3)));
        if (sizes[axis] > 0.0)
            header.set<float>(pixdimOffset + std::size_t(4 * (axis + 1)), float(sizes[axis]));
    }
    header.set<float>(pixdimOffset, qfac);
    // Scanner-based coordinates, unless the file already names another space.
    for (std::size_t offset : {qformCodeOffset, sformCodeOffset})
        if (header.get<std::int16_t>(offset) <= 0)
            header.set<std::int16_t>(offset, 1);
    if (cornersApart(header, sformOf(header), qformOf(header)) > formsAgree)
    {
        header.set<std::int16_t>(qformCodeOffset, 0);
        for (std::size_t offset : {quaternOffset, quaternOffset + 4, quaternOffset + 8, qoffsetOffset, qoffsetOffset + 4, qoffsetOffset + 8})
            header.set<float>(offset, 0.0f);
    }
}

using GzipFile = std::unique_ptr<gzFile_s, decltype(&gzclose)>;

bool isGzipFile(std::string const& path)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    unsigned char magic[2] = {};
    return file && std::fread(magic, 1, 2, file.get()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

/// The whole (inflated) content of a file.
Utils::Expected<std::vector<unsigned char>> readInflated(std::string const& path)
{
    GzipFile file(gzopen(path.c_str(), "rb"), &gzclose);
    if (!file)
        return Utils::makeUnexpected(std::string("the file cannot be opened"));
    std::vector<unsigned char> content;
    std::vector<unsigned char> chunk(1 << 20);
    for (;;)
    {
        int const count = gzread(file.get(), chunk.data(), unsigned(chunk.size()));
        if (count < 0)
            return Utils::makeUnexpected(std::string("the file cannot be read"));
        if (count == 0)
            break;
        content.insert(content.end(), chunk.begin(), chunk.begin() + count);
    }
    return content;
}

Utils::Expected<void> writeBack(std::string const& path, std::vector<unsigned char> const& content, bool compressed)
{
    if (compressed)
    {
        GzipFile file(gzopen(path.c_str(), "wb6"), &gzclose);
        bool written = file && gzwrite(file.get(), content.data(), unsigned(content.size())) == int(content.size());
        written = written && gzclose(file.release()) == Z_OK;
        return written ? Utils::Expected<void>() : Utils::makeUnexpected(std::string("the header could not be written"));
    }
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r+b"), &std::fclose);
    bool written = file && std::fwrite(content.data(), 1, niftiHeaderSize, file.get()) == niftiHeaderSize;
    written = written && std::fclose(file.release()) == 0;
    return written ? Utils::Expected<void>() : Utils::makeUnexpected(std::string("the header could not be written"));
}

}    // namespace

std::optional<NiftiPlacement> readNiftiPlacement(std::string const& path)
{
    GzipFile file(gzopen(path.c_str(), "rb"), &gzclose);
    unsigned char bytes[niftiHeaderSize] = {};
    if (!file || gzread(file.get(), bytes, niftiHeaderSize) != int(niftiHeaderSize))
        return std::nullopt;
    HeaderBytes const header(bytes);
    if (!header.valid())
        return std::nullopt;
    bool const sform = header.get<std::int16_t>(sformCodeOffset) > 0;
    bool const qform = header.get<std::int16_t>(qformCodeOffset) > 0;
    if (!sform && !qform)
        return std::nullopt;
    NiftiPlacement placement;
    placement.fromSform = sform;
    Eigen::Matrix<double, 3, 4> const chosen = sform ? sformOf(header) : qformOf(header);
    if (!chosen.allFinite())
        return std::nullopt;
    placement.voxelToWorld = valuesOfMatrix(flipXY(chosen));
    if (sform && qform)
        placement.formsApart = cornersApart(header, sformOf(header), qformOf(header));
    return placement;
}

Utils::Expected<void> writeNiftiPlacement(std::string const& path, VoxelToWorld const& voxelToWorld)
{
    auto content = readInflated(path);
    if (!content)
        return Utils::makeUnexpected(content.error());
    if (content->size() < niftiHeaderSize)
        return Utils::makeUnexpected(std::string("the file holds no NIfTI header"));
    HeaderBytes header(content->data());
    if (!header.valid())
        return Utils::makeUnexpected(std::string("the file holds no NIfTI header"));
    setForms(header, flipXY(matrix3x4Of(voxelToWorld)));
    return writeBack(path, *content, isGzipFile(path));
}

bool isSheared(VoxelToWorld const& voxelToWorld)
{
    Eigen::Matrix3d axes = matrix3x4Of(voxelToWorld).leftCols<3>();
    for (int axis = 0; axis < 3; ++axis)
        if (double const size = axes.col(axis).norm(); size > 0.0)
            axes.col(axis) /= size;
    return !(axes.transpose() * axes).isIdentity(1e-6);
}

}    // namespace Ombrelix::IO
