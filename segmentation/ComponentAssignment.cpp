#include "segmentation/ComponentAssignment.h"

namespace Ombrelix::ComponentAssignment {

namespace {

/// Components that keep what they have: the background, those with a label and the locked ones.
std::array<bool, componentNumberCount> settledComponents(ComponentAssignments const& assignments, ComponentAssignments const& locked,
                                                         std::size_t labelCount)
{
    std::array<bool, componentNumberCount> settled{};
    settled[0] = true;
    for (auto const& [number, position] : assignments)
        if (number != 0 && position < labelCount)
            settled[number] = true;
    for (auto const& [number, position] : locked)
        settled[number] = true;
    return settled;
}

}    // namespace

int assignedCount(ComponentAssignments const& assignments, std::size_t labelCount)
{
    int assigned = 0;
    for (auto const& [number, position] : assignments)
        assigned += number != 0 && position < labelCount ? 1 : 0;
    return assigned;
}

void assignUnassignedTo(ComponentAssignments& assignments, ComponentAssignments const& locked, std::size_t labelCount, int count,
                        std::uint8_t position)
{
    std::array<bool, componentNumberCount> const settled = settledComponents(assignments, locked, labelCount);
    for (int number = 1; number < count; ++number)
        if (!settled[std::size_t(number)])
            assignments[std::uint8_t(number)] = position;
}

void assignPreviousLabels(ComponentAssignments& assignments, ComponentAssignments const& locked, std::size_t labelCount,
                          ComponentImage const& components, ComponentImage const& values,
                          std::array<std::uint8_t, componentNumberCount> const& positions)
{
    std::array<bool, componentNumberCount> settled = settledComponents(assignments, locked, labelCount);
    for (std::size_t i = 0; i < components.elementCount(); ++i)
        if (!settled[components[i]])
        {
            settled[components[i]] = true;
            assignments[components[i]] = positions[values[i]];
        }
}

std::array<std::uint8_t, componentNumberCount> labelValues(ComponentAssignments const& assignments, std::vector<std::uint8_t> const& valueAtPosition)
{
    std::array<std::uint8_t, componentNumberCount> values{};
    for (auto const& [number, position] : assignments)
        if (position < valueAtPosition.size())
            values[number] = valueAtPosition[position];
    return values;
}

}    // namespace Ombrelix::ComponentAssignment
