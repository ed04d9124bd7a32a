#pragma once

#include "network/LayerDataEndpoints.h"

namespace Ombrelix {

class DataDescriptor;

namespace Network {

/// Names a stored version of the dataset's label map of the project's active label-map layer. Failures are logged.
void updateLabelMapName(DataDescriptor const& descriptor, int labelMapVersion, QString const& name, Progress* progress);

}    // namespace Network
}    // namespace Ombrelix
