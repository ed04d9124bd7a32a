#pragma once

#include <Qt>

namespace Ombrelix {

/// One entry of the application's override-cursor stack, held by one owner: setting a shape again changes the
/// entry instead of pushing another, and `restore` (or the destructor) takes it off.
class OverrideCursor
{
public:
    OverrideCursor() = default;
    OverrideCursor(OverrideCursor const&) = delete;
    OverrideCursor& operator=(OverrideCursor const&) = delete;
    ~OverrideCursor() { restore(); }

    void set(Qt::CursorShape shape);
    void restore();
    bool isSet() const { return m_set; }

private:
    bool m_set = false;
    Qt::CursorShape m_shape = Qt::ArrowCursor;
};

}    // namespace Ombrelix
