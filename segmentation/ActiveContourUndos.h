#pragma once

#include "sdk/seg/Contour.h"

#include <cstddef>
#include <vector>

namespace Ombrelix {

/// States of the contour being drawn; a new step after undo steps drops only the later states.
class ActiveContourUndos
{
public:
    struct Undo
    {
        Seg::Contour contour;
        bool drawing = false;
    };
    void push(Undo&& state);
    Undo const* previous();
    Undo const* next();
    Undo const* current() const;
    void clear();
    int index() const { return m_index; }
    std::size_t size() const { return m_entries.size(); }

private:
    std::vector<Undo> m_entries;
    int m_index = -1;
};

}    // namespace Ombrelix
