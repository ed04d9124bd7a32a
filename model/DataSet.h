#pragma once

#include "sdk/core/Signal.h"

namespace Ombrelix {

class DataDescriptor;

/// The loaded working copy of one dataset; the project holds at most one, its current data set.
class DataSet : public SignalReceiver
{
public:
    explicit DataSet(DataDescriptor& descriptor) : descriptor(descriptor) {}

    /// The dataset; not owned, outlives the data set.
    DataDescriptor& descriptor;
};

}    // namespace Ombrelix
