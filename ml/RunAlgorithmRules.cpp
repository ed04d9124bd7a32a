/*
 * Decides what kind of algorithm file a path names and how a result's voxels join an existing
 * label map. Merging takes two steps: lockTable classes all 256 byte values for a layer, then
 * merge applies those classes to each voxel without looking at the label types again.
 */
#include "ml/RunAlgorithmRules.h"

#include "model/LayerDefinitions.h"

#include <QUrl>

namespace Ombrelix::RunAlgorithmRules {

Kind kindOf(QString const& path)
{
    if (path.endsWith(".oxw", Qt::CaseSensitive))
        return Kind::Workspace;
    if (path.endsWith(".py", Qt::CaseSensitive))
        return Kind::PythonScript;
    if (path.endsWith(".yaml", Qt::CaseSensitive))
        return Kind::Model;
    return Kind::Unsupported;
}

QString kindName(Kind kind)
{
    switch (kind)
    {
    case Kind::Workspace: return "Workspace file";
    case Kind::PythonScript: return "Python script";
    case Kind::Model: return "Ombrelix Machine Learning Model";
    case Kind::Unsupported: break;
    }
    // Shared by the unsupported kind and by a value outside the enumeration.
    return "Run Algorithm";
}

QString localPath(QString const& text)
{
    if (!text.startsWith("file:", Qt::CaseInsensitive))
        return text;
    QUrl const url(text);
    return url.isLocalFile() ? url.toLocalFile() : text;
}

LockTable lockTable(std::vector<PixelwiseLabelType> const& labels, std::vector<bool> const& locked)
{
    LockTable table;
    // Values start as "no label of the layer". Background entries are skipped below and keep 2, so
    // background voxels can be overwritten and a background result writes 0.
    table.fill(2);
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (!holdsBackgroundValue(labels, i))
            table[labels[i].value] = i < locked.size() && locked[i] ? 1 : 0;
    return table;
}

void merge(std::uint8_t* labels, std::uint8_t const* result, std::size_t count, LockTable const& table)
{
    // The current value decides first (a locked label stays), then the result's (no label of the layer: 0).
    std::array<bool, 256> keepCurrent{};
    std::array<bool, 256> dropResult{};
    for (std::size_t value = 0; value < 256; ++value)
    {
        keepCurrent[value] = table[value] == 1;
        dropResult[value] = table[value] == 2;
    }
#pragma omp parallel for schedule(static)
    // Each voxel depends only on its own two bytes, so the threads share nothing that is written.
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(count); ++i)
    {
        std::uint8_t const current = labels[i];
        std::uint8_t const r = result[i];
        // With 3 locked, 5 unlocked and 9 unknown: current 3 and result 5 stays 3, current 5 and
        // result 9 becomes 0, current 9 and result 5 becomes 5. A lock guards existing voxels
        // only: current 5 and result 3 becomes 3.
        labels[i] = keepCurrent[current] ? current : dropResult[r] ? std::uint8_t(0) : r;
    }
}

}    // namespace Ombrelix::RunAlgorithmRules
