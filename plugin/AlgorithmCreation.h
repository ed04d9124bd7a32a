#pragma once

#include "sdk/algorithm/Algorithm.h"

namespace Ombrelix {

/// `createCompatible` of an algorithm that the host runs without selected data: it fits only an empty selection.
template <class T>
bool createWithoutData(DataList const& data, Algorithm** out)
{
    if (!data.empty())
        return false;
    if (out)
        *out = new T();
    return true;
}

}    // namespace Ombrelix
