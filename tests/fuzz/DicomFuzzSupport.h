#pragma once

namespace Ombrelix::Fuzz {

/// What `prepare` does, and the DICOM readers registered: the import's IO algorithms and the reader's DICOM jobs
/// (headers, pixels, objects, segmentations), which run in this process. Runs once, whatever the number of calls.
void prepareDicom();

}    // namespace Ombrelix::Fuzz
