/*
 * Keeps a linear history of contour states and a cursor into it, which undo and redo steps move
 * and a new state cuts short.
 */
#include "segmentation/ActiveContourUndos.h"

namespace Ombrelix {

// With three states and the cursor at 0, a push leaves two states and the cursor at 1.
void ActiveContourUndos::push(Undo&& state)
{
    // Returning to an earlier state and editing keeps that state and drops only those after it.
    if (m_index >= 0 && std::size_t(m_index) + 1 < m_entries.size())
        m_entries.erase(m_entries.begin() + m_index + 1, m_entries.end());
    m_entries.push_back(std::move(state));
    m_index = int(m_entries.size()) - 1;
}

// The returned pointer lasts only until the next push() or clear().
ActiveContourUndos::Undo const* ActiveContourUndos::previous()
{
    if (m_index < 1)
        return nullptr;
    return &m_entries[std::size_t(--m_index)];
}

ActiveContourUndos::Undo const* ActiveContourUndos::next()
{
    if (m_index < 0 || std::size_t(m_index) + 1 >= m_entries.size())
        return nullptr;
    return &m_entries[std::size_t(++m_index)];
}

ActiveContourUndos::Undo const* ActiveContourUndos::current() const
{
    return m_index < 0 ? nullptr : &m_entries[std::size_t(m_index)];
}

void ActiveContourUndos::clear()
{
    m_entries.clear();
    m_index = -1;
}

}    // namespace Ombrelix
