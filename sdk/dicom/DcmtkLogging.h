#pragma once

namespace Ombrelix::Dicom {

/// Turns DCMTK's own console logging off (once per process): failures reach our log through our messages.
void silenceDcmtk();

}    // namespace Ombrelix::Dicom
