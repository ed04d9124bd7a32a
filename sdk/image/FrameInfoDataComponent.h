#pragma once

#include "sdk/image/DataComponent.h"

#include <cstddef>
#include <unordered_map>

namespace Ombrelix {

/// How the labels of each frame of a label map came about: written by a propagation or drawn by hand.
///
/// Persistent form: "FrameIndices" (unsigned integers) and "FrameTypes" (the `Type` values as ints), paired by
/// position.
class FrameInfoDataComponent : public DataComponent<FrameInfoDataComponent>
{
public:
    enum class Type : int
    {
        None = 0,          ///< what `frameType` answers for a frame without entry
        Propagated = 1,    ///< written by label-map propagation or interpolation, or contour propagation
        Manual = 2         ///< drawn or corrected by hand
    };

    FrameInfoDataComponent() = default;

    std::string id() const override { return "FrameInfoDataComponent"; }
    std::unique_ptr<DataComponentBase> clone() const override;
    /// Takes over the frame map of another frame information component; false for other types.
    bool assign(DataComponentBase const& other) override;
    bool equals(DataComponentBase const& other) const override;
    bool operator==(FrameInfoDataComponent const& other) const { return m_frames == other.m_frames; }
    bool operator!=(FrameInfoDataComponent const& other) const { return !(*this == other); }

    /// Sets the frame's type, adding or replacing its entry.
    void addFrame(std::size_t frame, Type type) { m_frames[frame] = type; }
    /// Removes the frame's entry, if any.
    void removeFrame(std::size_t frame) { m_frames.erase(frame); }
    /// True when the frame has an entry of that type.
    bool hasTypeAtFrame(std::size_t frame, Type type) const;
    /// The frame's type; `Type::None` when it has no entry.
    Type frameType(std::size_t frame) const;
    std::unordered_map<std::size_t, Type> const& frames() const { return m_frames; }

    /// Replaces the frame map with the pairs of "FrameIndices" and "FrameTypes" (a later pair for the same frame
    /// wins; pairs are taken up to the end of the shorter list). Changes nothing when either list is missing or
    /// unreadable, or for a null group.
    void configure(Properties const* properties) override;
    /// Writes both lists, in ascending frame order.
    void configuration(Properties* properties) const override;

private:
    std::unordered_map<std::size_t, Type> m_frames;
};

}    // namespace Ombrelix
