/*
 * Exports the labels of a map as surface meshes, going frame by frame. For each frame it collects
 * the label values that occur, gives them distinct file-safe names, builds a surface per value and
 * moves its points into world coordinates. The export loop then derives a file name from the
 * number of labels and frames and hands the mesh to the writer, stopping at the first failure.
 */
#include "io/MeshExport.h"

#include "io/MeshFile.h"
#include "sdk/core/Progress.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <QFileInfo>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace Ombrelix::IO {

namespace {

// Limits the label name alone; suffixes that make a name distinct come on top of it.
constexpr int MaxNameLength = 64;

struct NamedMesh
{
    QString name;
    TriangleMesh mesh;
};

QString fileSafeName(QString const& name)
{
    QString safe;
    // Path separators and dots are replaced too, so "Lobe 1/a.b" becomes "Lobe_1_a_b" and cannot
    // add a folder or an extension.
    for (QChar const c : name.left(MaxNameLength))
        safe += c.isLetterOrNumber() || c == '-' || c == '_' ? c : QChar('_');
    return safe;
}

/// File-safe names of the label values, distinct from each other.
std::vector<QString> meshNames(std::vector<int> const& values, LabelDataComponent const* labels)
{
    std::vector<QString> names;
    std::set<QString> taken;
    for (int value : values)
    {
        std::optional<LabelDataComponent::LabelConfig> const config = labels ? labels->labelConfig(value) : std::nullopt;
        QString name = config && !config->name.empty() ? fileSafeName(QString::fromStdString(config->name)) : QString();
        if (name.isEmpty())
            name = QString("Label%1").arg(value);
        // If labels 3 and 7 are both called "Liver", they become "Liver" and "Liver_7". Should
        // label 2 already be named "Liver_7", the loop below makes the last one "Liver_7_".
        if (taken.count(name))
            name += QString("_%1").arg(value);
        while (taken.count(name))
            name += "_";
        taken.insert(name);
        names.push_back(name);
    }
    return names;
}

/// The surfaces of the labels of one frame in world coordinates, by ascending label value.
std::vector<NamedMesh> frameMeshes(SharedImageSet const& labelMap, int frame)
{
    MemImage const* image = labelMap.mem(frame);
    auto const* labels = image ? image->typed<std::uint8_t>() : nullptr;
    if (!labels || image->channels() != 1)
        return {};

    // One pass marks the values that occur, and a byte can index no further than 255. Reading the
    // table from 1 leaves out the background and yields ascending order.
    std::array<bool, 256> present{};
    for (std::size_t index = 0; index < labels->elementCount(); ++index)
        present[(*labels)[index]] = true;
    std::vector<int> values;
    for (int value = 1; value < 256; ++value)
        if (present[std::size_t(value)])
            values.push_back(value);

    std::vector<QString> const names = meshNames(values, labelMap.components().get<LabelDataComponent>());
    Eigen::Vector3i const& dimensions = image->dimensions();
    Eigen::Vector3d const& spacing = image->descriptor().spacing();
    Eigen::Matrix4d const matrix = labelMap.matrix(frame);
    std::vector<NamedMesh> meshes;
    for (std::size_t index = 0; index < values.size(); ++index)
    {
        TriangleMesh mesh = labelSurface(labels->pointer(), {dimensions.x(), dimensions.y(), dimensions.z()}, {spacing.x(), spacing.y(), spacing.z()},
                                         std::uint8_t(values[index]));
        for (auto& point : mesh.points)
        {
            // The fourth coordinate of 1 makes the translation of the frame's matrix take effect.
            Eigen::Vector4d const world = matrix * Eigen::Vector4d(point[0], point[1], point[2], 1.0);
            point = {world.x(), world.y(), world.z()};
        }
        meshes.push_back({names[index], std::move(mesh)});
    }
    return meshes;
}

/// The path with "_" and `part` between its base name (up to the first dot) and the rest.
QString withPart(QString const& path, QString const& part)
{
    // "out/seg.a.stl" with part "Liver" becomes "out/seg_Liver.a.stl", so the last extension,
    // which selects the format, is kept.
    QFileInfo const info(path);
    QString name = info.path() + "/" + info.baseName() + "_" + part;
    if (!info.completeSuffix().isEmpty())
        name += "." + info.completeSuffix();
    return name;
}

}    // namespace

Utils::Expected<int> exportToMeshes(SharedImageSet const& labelMap, QString const& path, Progress* progress)
{
    int const frames = labelMap.size();
    Progress::Task task(progress, frames, "Exporting annotations...");
    int written = 0;
    // Cancelling ends the loop between frames and is not an error: the count of files written so
    // far is returned.
    for (int frame = 0; frame < frames && !task.wasCanceled(); ++frame)
    {
        task.setCurrentStep(frame);
        std::vector<NamedMesh> const meshes = frameMeshes(labelMap, frame);
        for (NamedMesh const& mesh : meshes)
        {
            // The label count is taken per frame: in a map of three frames, a frame 2 with one
            // label gives "seg_2.stl".
            QString name = meshes.size() > 1 ? withPart(path, mesh.name) : path;
            if (frames != 1)
                name = withPart(name, QString::number(frame));
            if (auto file = writeMeshFile(name.toUtf8().toStdString(), mesh.mesh); !file)
                return Utils::makeUnexpected(file.error());
            ++written;
        }
    }
    return written;
}

}    // namespace Ombrelix::IO
