#pragma once

#include "sdk/core/Expected.h"
#include "sdk/image/DataComponent.h"
#include "sdk/seg/Contour.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix::Seg {

/// The contours of a label map, kept per frame in an ordered list; a contour is addressed by (frame, index in that
/// list). Stored contours keep their address in memory until they are removed, so callers may hold pointers.
///
/// Persistent form (docs/contour-file.md): "version" (1) and one numbered sub-group "0", "1", ... per contour, frames
/// ascending and each frame's list in order. `configure` replaces the whole content, and only with a tree that
/// `read` accepts; a refused tree leaves the store as it was.
class ContoursStorageComponent : public DataComponent<ContoursStorageComponent>
{
public:
    static constexpr int formatVersion = 1;
    /// The most contours a readable tree may hold.
    static constexpr std::size_t maxContours = 100000;

    ContoursStorageComponent() = default;
    ~ContoursStorageComponent() override;

    std::string id() const override { return "ContoursStorageComponent"; }

    /// Appends a copy to its frame's list and returns its index there.
    int add(Contour const& contour);
    /// The frame's contours in list order (empty for a frame without contours).
    std::vector<Contour*> contours(int frame) const;
    /// The contour at (frame, index), or null.
    Contour* contour(int frame, int index) const;
    std::size_t size(int frame) const;
    /// Frames that hold at least one contour, ascending.
    std::vector<int> frames() const;
    /// Whether the frame holds a contour with any of the given creation-mode bits.
    bool hasContours(int frame, Contour::CreationMode modes) const;
    /// (contour, index within its frame) of every contour with any of the given mode bits, in the frame or, without
    /// one, in all frames (frames ascending).
    std::vector<std::pair<Contour*, int>> filterContours(Contour::CreationMode modes, std::optional<int> frame = std::nullopt) const;

    /// False for an address that holds no contour.
    bool remove(int frame, int index);
    /// Removes the frame's contours for which the predicate holds, keeping the order of the others; the count removed.
    std::size_t removeIf(int frame, std::function<bool(Contour const&)> const& predicate);
    void removeAll(int frame);
    bool empty() const { return m_frames.empty(); }

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// A store read from a tree of `configuration`; fails naming the entry for an unreadable contour, a frame at or
    /// beyond `frameCount` (when given), a newer version or too many contours.
    static Utils::Expected<std::unique_ptr<ContoursStorageComponent>> read(Properties const& properties,
                                                                           std::optional<int> frameCount = std::nullopt);

private:
    std::map<int, std::vector<std::unique_ptr<Contour>>> m_frames;
};

}    // namespace Ombrelix::Seg
