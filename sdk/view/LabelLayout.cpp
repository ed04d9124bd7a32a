#include "sdk/view/LabelLayout.h"

#include "sdk/core/Hashing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Ombrelix {

namespace {

// About a short label's width and height: a label touches few cells and a cell holds few labels.
constexpr double labelCellWidth = 64.0;
constexpr double labelCellHeight = 16.0;
// Cell coordinates stay within this range, so that far-away or non-finite boxes still index safely; both the boxes
// and the queries are clamped alike, so boxes that overlap always share a cell.
constexpr double labelCellLimit = 1 << 20;

std::int64_t labelCellOf(double pixels, double cellSize)
{
    double const cell = std::floor(pixels / cellSize);
    return std::int64_t(cell > -labelCellLimit ? std::min(cell, labelCellLimit) : -labelCellLimit);
}

/// The fingerprint after the values, from the one before.
std::uint64_t labelLayoutMix(std::uint64_t fingerprint, std::array<double, 4> const& values)
{
    std::array<char, sizeof fingerprint + sizeof values> bytes;
    std::memcpy(bytes.data(), &fingerprint, sizeof fingerprint);
    std::memcpy(bytes.data() + sizeof fingerprint, values.data(), sizeof values);
    return Hashing::stableHash({bytes.data(), bytes.size()});
}

}    // namespace

template <class Visit>
void LabelLayout::forEachCell(Eigen::Vector2d const& low, Eigen::Vector2d const& high, Visit&& visit)
{
    std::int64_t const firstColumn = labelCellOf(low.x(), labelCellWidth);
    std::int64_t const lastColumn = labelCellOf(high.x(), labelCellWidth);
    std::int64_t const firstRow = labelCellOf(low.y(), labelCellHeight);
    std::int64_t const lastRow = labelCellOf(high.y(), labelCellHeight);
    for (std::int64_t row = firstRow; row <= lastRow; ++row)
        for (std::int64_t column = firstColumn; column <= lastColumn; ++column)
            visit(row * (std::int64_t(2 * labelCellLimit) + 1) + column);
}

void LabelLayout::clear(double bottom)
{
    m_bottom = bottom;
    m_boxes.clear();
    m_grid.clear();
    m_fingerprint = labelLayoutMix(0, {bottom, 0.0, 0.0, 0.0});
}

std::vector<LabelLayout::Box> LabelLayout::boxesFrom(std::size_t first) const
{
    return {m_boxes.begin() + std::ptrdiff_t(std::min(first, m_boxes.size())), m_boxes.end()};
}

std::vector<LabelLayout::Box> LabelLayout::moved(std::vector<Box> boxes, Eigen::Vector2d const& by)
{
    for (Box& box : boxes)
    {
        box.first += by;
        box.second += by;
    }
    return boxes;
}

void LabelLayout::restore(std::vector<Box> const& boxes)
{
    for (Box const& box : boxes)
        takeRoom(box);
}

void LabelLayout::takeRoom(Box const& box)
{
    forEachCell(box.first, box.second, [&](Cell cell) { m_grid[cell].push_back(m_boxes.size()); });
    m_boxes.push_back(box);
    m_fingerprint = labelLayoutMix(m_fingerprint, {box.first.x(), box.first.y(), box.second.x(), box.second.y()});
}

std::size_t LabelLayout::firstBlocking(Eigen::Vector2d const& low, Eigen::Vector2d const& high) const
{
    std::size_t first = m_boxes.size();
    forEachCell(low, high, [&](Cell cell) {
        auto const found = m_grid.find(cell);
        if (found == m_grid.end())
            return;
        for (std::size_t const index : found->second)
        {
            if (index >= first)
                break;
            Box const& box = m_boxes[index];
            if (low.x() < box.second.x() && box.first.x() < high.x() && low.y() < box.second.y() && box.first.y() < high.y())
            {
                first = index;
                break;
            }
        }
    });
    return first;
}

Eigen::Vector2d LabelLayout::place(Eigen::Vector2d const& anchor, Eigen::Vector2d const& size)
{
    constexpr double gap = 2.0;
    Eigen::Vector2d low(anchor.x(), anchor.y() - size.y());
    // Each move clears one placed box for good, as boxes only move down: as many moves as boxes suffice.
    for (std::size_t move = 0; move <= m_boxes.size(); ++move)
    {
        if (low.y() >= m_bottom)
            return {low.x(), low.y() + size.y()};
        std::size_t const blocking = firstBlocking(low, low + size);
        if (blocking == m_boxes.size())
            break;
        low.y() = m_boxes[blocking].second.y() + gap;
    }
    Eigen::Vector2d const high = low + size;
    takeRoom({low, high});
    return {low.x(), high.y()};
}

}    // namespace Ombrelix
