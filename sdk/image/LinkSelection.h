#pragma once

#include "sdk/image/DataList.h"

namespace Ombrelix {

/// Data items whose selection the host keeps together (a label map and its image).
class LinkSelection
{
public:
    explicit LinkSelection(DataList data) : m_data(std::move(data)) {}

    DataList const& data() const { return m_data; }

private:
    DataList m_data;
};

}    // namespace Ombrelix
