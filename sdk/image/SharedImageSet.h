#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/Data.h"
#include "sdk/image/SharedImage.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ombrelix {

/// The frames of an image (a time series, the images of a file, or a single image) with their focused frame.
///
/// Frame accessors take an index; -1 addresses the focused frame. An index out of range gives null. The focus is
/// -1 exactly when the set is empty; the first frame added to an empty set takes the focus.
class SharedImageSet : public Data
{
public:
    SharedImageSet();
    /// A set holding one frame.
    explicit SharedImageSet(std::unique_ptr<MemImage> image);
    ~SharedImageSet() override;

    Kind kind() const override { return Kind::ImageSet; }

    /// Number of frames.
    int size() const { return int(m_images.size()); }
    bool empty() const { return m_images.empty(); }

    /// Appends a frame (shared, not copied); returns it, or null for a null argument.
    SharedImage* add(std::shared_ptr<SharedImage> image);
    /// Appends a frame made from a memory image and its image-to-world matrix; null for a null image.
    SharedImage* add(std::unique_ptr<MemImage> image, Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity());
    /// Removes a frame; false for an index out of range. The focus stays on the same frame where it can, else on
    /// the nearest remaining one.
    bool remove(int index);
    void clear();

    SharedImage* get(int index = -1) const;
    std::shared_ptr<SharedImage> getShared(int index = -1) const;
    /// The frame's memory image (as `Image` for geometry, as `MemImage` for voxels).
    Image* img(int index = -1) const;
    MemImage* mem(int index = -1) const;

    /// The frame's image-to-world matrix; identity for an index out of range.
    Eigen::Matrix4d matrix(int index = -1) const;
    /// Sets a frame's image-to-world matrix and emits `matrixChanged`; false for an index out of range.
    bool setMatrix(Eigen::Matrix4d const& matrix, int index = -1);
    /// Emitted with this set after one of its frames was moved through `setMatrix`.
    SignalImpl<false, Data const*> matrixChanged;

    /// The focused frame, -1 when empty.
    int focus() const { return m_focus; }
    /// Focuses a frame; false (and no change) for an index out of range. Emits `focusChanged` when it changed.
    bool setFocus(int frame);
    /// Emitted with the new focused frame.
    SignalImpl<true, int> focusChanged;

    /// A deep copy: voxels, matrices, shared masks, focus, name, modality, properties and component clones.
    /// Temporary components are not copied. The copy's signals start without connections.
    std::unique_ptr<SharedImageSet> clone() const;

private:
    int resolve(int index) const;
    void changeFocus(int frame);

    std::vector<std::shared_ptr<SharedImage>> m_images;
    int m_focus = -1;
};

}    // namespace Ombrelix
