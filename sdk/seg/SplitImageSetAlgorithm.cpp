/*
 * Copies every frame of the input set into a one-frame set of its own: compute fills the output
 * list in frame order and takeOutput moves it out once.
 */
#include "sdk/seg/SplitImageSetAlgorithm.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageSetCopies.h"

namespace Ombrelix {

SplitImageSetAlgorithm::SplitImageSetAlgorithm(SharedImageSet const* input) : m_input(input) {}

SplitImageSetAlgorithm::~SplitImageSetAlgorithm() = default;

bool SplitImageSetAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    auto const images = data.getImages(Data::Kind::ImageSet);
    if (data.size() != 1 || images.size() != 1)
        return false;
    // With a null `out` the call only tests the data; otherwise the caller receives the new
    // object.
    if (out)
        *out = new SplitImageSetAlgorithm(images.front());
    return true;
}

void SplitImageSetAlgorithm::compute()
{
    // Starting from an empty list keeps a second run from appending to the first.
    m_output = OwningDataList();
    if (!m_input)
    {
        setStatus(InvalidInput);
        return;
    }
    for (int i = 0; i < m_input->size(); ++i)
    {
        auto piece = Seg::emptyCopyOf(*m_input);
        piece->add(m_input->get(i)->clone());
        m_output.add(std::move(piece));
    }
    setStatus(Success);
}

OwningDataList SplitImageSetAlgorithm::takeOutput()
{
    return std::move(m_output);
}

}    // namespace Ombrelix
