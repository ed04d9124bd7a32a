/*
 * Holds the frames in order and keeps the focus index valid as they come and go. Frame accessors
 * go through `resolve`, which turns -1 into the focused frame and a bad index into null, identity
 * or false. Focus changes pass through `changeFocus`, which emits the signal, except in `clone`,
 * which fills the new set directly.
 */
#include "sdk/image/SharedImageSet.h"

namespace Ombrelix {

SharedImageSet::SharedImageSet() = default;

SharedImageSet::SharedImageSet(std::unique_ptr<MemImage> image)
{
    add(std::move(image));
}

SharedImageSet::~SharedImageSet() = default;

SharedImage* SharedImageSet::add(std::shared_ptr<SharedImage> image)
{
    if (!image)
        return nullptr;
    m_images.push_back(std::move(image));
    // The focus is negative only while the set is empty, so this holds for the first frame alone.
    // The frame is already stored when `focusChanged` goes out.
    if (m_focus < 0)
        changeFocus(0);
    return m_images.back().get();
}

SharedImage* SharedImageSet::add(std::unique_ptr<MemImage> image, Eigen::Matrix4d const& matrix)
{
    if (!image)
        return nullptr;
    return add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)), matrix));
}

bool SharedImageSet::remove(int index)
{
    if (index < 0 || index >= size())
        return false;
    m_images.erase(m_images.begin() + index);
    if (m_images.empty())
        changeFocus(-1);
    else if (index < m_focus || m_focus >= size())
        changeFocus(m_focus - 1);
    return true;
}

void SharedImageSet::clear()
{
    m_images.clear();
    changeFocus(-1);
}

int SharedImageSet::resolve(int index) const
{
    // In an empty set the focus is itself -1, so the range check below still yields -1.
    int resolved = index == -1 ? m_focus : index;
    return resolved >= 0 && resolved < size() ? resolved : -1;
}

SharedImage* SharedImageSet::get(int index) const
{
    return getShared(index).get();
}

std::shared_ptr<SharedImage> SharedImageSet::getShared(int index) const
{
    int resolved = resolve(index);
    return resolved < 0 ? nullptr : m_images[std::size_t(resolved)];
}

Image* SharedImageSet::img(int index) const
{
    return mem(index);
}

MemImage* SharedImageSet::mem(int index) const
{
    SharedImage* image = get(index);
    // The frame is not const here, so this can block until the reads announced with
    // `holdWritesUntil` are done.
    return image ? image->mem() : nullptr;
}

Eigen::Matrix4d SharedImageSet::matrix(int index) const
{
    SharedImage* image = get(index);
    return image ? image->matrix() : Eigen::Matrix4d::Identity();
}

bool SharedImageSet::setMatrix(Eigen::Matrix4d const& matrix, int index)
{
    SharedImage* image = get(index);
    if (!image)
        return false;
    image->setMatrix(matrix);
    matrixChanged.emitSignal(this);
    return true;
}

bool SharedImageSet::setFocus(int frame)
{
    if (frame < 0 || frame >= size())
        return false;
    changeFocus(frame);
    return true;
}

void SharedImageSet::changeFocus(int frame)
{
    if (frame == m_focus)
        return;
    // Stored before the signal, so that a receiver asking for `focus()` gets the new value.
    m_focus = frame;
    focusChanged.emitSignal(frame);
}

std::unique_ptr<SharedImageSet> SharedImageSet::clone() const
{
    auto copy = std::make_unique<SharedImageSet>();
    for (auto const& image : m_images)
        copy->m_images.push_back(std::shared_ptr<SharedImage>(image->clone()));
    copy->m_focus = m_focus;
    copy->copyDataFrom(*this);
    return copy;
}

}    // namespace Ombrelix
