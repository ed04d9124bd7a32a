#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ombrelix {

struct PixelwiseLabelType;

/// What the run-algorithm tool decides: the kind of an algorithm file and how its labels join the label map.
namespace RunAlgorithmRules {

enum class Kind
{
    Workspace,
    PythonScript,
    Model,
    Unsupported
};

/// By the path's case-sensitive ending: ".oxw", ".py", ".yaml"; anything else is unsupported.
Kind kindOf(QString const& path);
/// The kind's name as undo text and error title ("Workspace file", "Python script", "Ombrelix Machine Learning
/// Model"); "Run Algorithm" for an unsupported file.
QString kindName(Kind kind);
/// A path typed or dropped as a file URL ("file:///…") becomes a local path; other text stays as it is.
QString localPath(QString const& text);

/// Per label value: 1 a locked label of the layer, 0 an unlocked one, 2 a value that is no label of the layer.
/// `locked` holds one flag per label in layer order; labels beyond it count as unlocked.
using LockTable = std::array<std::uint8_t, 256>;
LockTable lockTable(std::vector<PixelwiseLabelType> const& labels, std::vector<bool> const& locked);

/// Merges a result into the labels, voxel by voxel over `count` voxels: a locked label already there stays, a result
/// value that is no label of the layer becomes 0, any other result value is taken.
void merge(std::uint8_t* labels, std::uint8_t const* result, std::size_t count, LockTable const& table);

}    // namespace RunAlgorithmRules
}    // namespace Ombrelix
