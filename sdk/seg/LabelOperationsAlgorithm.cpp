/*
 * Merges label maps voxel by voxel into a new set, leaving the inputs unchanged. compute first has
 * inputsFit check the operation and compare the maps frame by frame, because the merge loop then
 * reads all maps with one pixel type and one element count. The result stays in the algorithm
 * until takeOutput hands it over.
 */
#include "sdk/seg/LabelOperationsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageSetCopies.h"

#include <algorithm>
#include <type_traits>

namespace Ombrelix {

namespace {

constexpr char const* labelOperationsCategory = "DadoruOperationsAlgorithm";

}    // namespace

LabelOperationsAlgorithm::LabelOperationsAlgorithm(std::vector<SharedImageSet const*> labelMaps)
    : m_labelMaps(std::move(labelMaps))
{
    registerParameter(&m_operation);
}

LabelOperationsAlgorithm::~LabelOperationsAlgorithm() = default;

bool LabelOperationsAlgorithm::inputsFit() const
{
    if (m_operation != Merge)
    {
        Log::error(labelOperationsCategory, "Unknown operation {}", m_operation.value());
        return false;
    }
    // Null entries must be ruled out here, before the maps are dereferenced below.
    if (m_labelMaps.empty() || std::count(m_labelMaps.begin(), m_labelMaps.end(), nullptr) > 0)
    {
        Log::error(labelOperationsCategory, "No label map to work on");
        return false;
    }
    SharedImageSet const& first = *m_labelMaps.front();
    // The first map is compared with itself as well, so that its own frames are also tested for
    // pixel type and channel count.
    for (SharedImageSet const* map : m_labelMaps)
    {
        if (map->size() != first.size())
        {
            Log::error(labelOperationsCategory, "The label maps differ in their number of frames");
            return false;
        }
        for (int i = 0; i < map->size(); ++i)
        {
            Image const& frame = *map->img(i);
            if (frame.type() == PixelType::Float || frame.channels() != 1 || frame.type() != first.img(i)->type() ||
                frame.dimensions() != first.img(i)->dimensions())
            {
                Log::error(labelOperationsCategory, "Frame {} of the label maps differs in size or type, or is no single-channel integer image", i);
                return false;
            }
        }
    }
    return true;
}

void LabelOperationsAlgorithm::compute()
{
    // Dropping the earlier result first means that a failed run leaves no output to take.
    m_output.reset();
    if (!inputsFit())
    {
        setStatus(InvalidInput);
        return;
    }
    SharedImageSet const& first = *m_labelMaps.front();
    auto output = Seg::emptyCopyOf(first);
    output->setModality(Data::Modality::Label);
    for (int i = 0; i < first.size(); ++i)
    {
        // Starting from a copy of the first map gives it precedence. Later maps fill only voxels
        // that are still 0: values 0, 3 and 5 in three maps give 3.
        std::unique_ptr<MemImage> merged = first.mem(i)->clone();
        visitTyped(*merged, [&](auto& target) {
            using T = std::decay_t<decltype(*target.pointer())>;
            T* out = target.pointer();
            for (std::size_t k = 1; k < m_labelMaps.size(); ++k)
            {
                // T comes from the first map's frame; inputsFit has made sure that this frame has
                // the same type and dimensions.
                T const* in = m_labelMaps[k]->mem(i)->template typed<T>()->pointer();
                for (std::size_t v = 0, count = target.elementCount(); v < count; ++v)
                    if (out[v] == 0)
                        out[v] = in[v];
            }
        });
        output->add(std::move(merged), first.matrix(i));
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList LabelOperationsAlgorithm::takeOutput()
{
    // Ownership passes to the caller's list, which is empty when no successful run has left a
    // result.
    OwningDataList output;
    if (m_output)
        output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix
