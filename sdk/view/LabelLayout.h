#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ombrelix {

/// Places the text labels of one drawing so that none covers a label placed before it: each goes to its anchor or,
/// when labels lie in the way, down below them. A grid over the placed boxes keeps the search near the new box, and
/// labels pushed out of sight below the drawing stop there, so thousands of labels are placed in about linear time.
class LabelLayout
{
public:
    /// Forgets every placed label. Labels pushed down to `bottom` (window pixels) or further cannot be seen: they
    /// stop there and take no room from later labels.
    void clear(double bottom = std::numeric_limits<double>::infinity());

    /// Where a label of `size` pixels, anchored by its bottom-left corner at `anchor` (window pixels, y down), goes:
    /// at the anchor, or moved down below the first placed label in its way (with a gap of 2 pixels) until none is.
    Eigen::Vector2d place(Eigen::Vector2d const& anchor, Eigen::Vector2d const& size);

    using Box = std::pair<Eigen::Vector2d, Eigen::Vector2d>;    // min and max corners

    /// How many labels take room so far.
    std::size_t count() const { return m_boxes.size(); }
    /// The boxes of the labels that took room, from the `first` on, in placing order.
    std::vector<Box> boxesFrom(std::size_t first) const;
    /// The boxes moved by `by` pixels.
    static std::vector<Box> moved(std::vector<Box> boxes, Eigen::Vector2d const& by);
    /// Takes the room of labels placed before in the same state of the layout (`boxesFrom`), without searching.
    void restore(std::vector<Box> const& boxes);
    /// Tells the states of the layout apart: the same after the same boxes took room since the same `clear`.
    std::uint64_t fingerprint() const { return m_fingerprint; }

private:
    using Cell = std::int64_t;

    void takeRoom(Box const& box);

    /// The index of the first placed box that overlaps the open box from `low` to `high`; the count of boxes if none.
    std::size_t firstBlocking(Eigen::Vector2d const& low, Eigen::Vector2d const& high) const;
    /// Calls `visit(cell)` for each grid cell the closed box from `low` to `high` touches.
    template <class Visit>
    static void forEachCell(Eigen::Vector2d const& low, Eigen::Vector2d const& high, Visit&& visit);

    double m_bottom = std::numeric_limits<double>::infinity();
    std::uint64_t m_fingerprint = 0;
    std::vector<Box> m_boxes;
    /// Per grid cell, the indices of the boxes that touch it, in placing order.
    std::unordered_map<Cell, std::vector<std::size_t>> m_grid;
};

}    // namespace Ombrelix
