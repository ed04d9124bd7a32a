#pragma once

namespace Ombrelix {

/// Which way a propagation runs from the focused frame; the values are the positions in the tools' direction lists.
enum class PropagationDirection : int
{
    Forward = 0,
    Backward = 1,
    BackwardAndForward = 2,
};

}    // namespace Ombrelix
