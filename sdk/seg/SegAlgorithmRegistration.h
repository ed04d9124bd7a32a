#pragma once

namespace Ombrelix::Seg {

/// Enters the label-map algorithms that workspaces name into `FactoryRegistry` as the factory "Seg":
/// "Seg.BasicImageProcessing" (parameters "mode", "createNew", "cropLower", "cropUpper") and "Seg.ReplaceValues" (int
/// lists "oldValues" and "newValues"; the input set changes in place), each made on one image set. The application
/// and the host stand-in call it at start-up, so that one workspace runs alike in both; later calls do nothing.
void registerSegAlgorithms();

}    // namespace Ombrelix::Seg
