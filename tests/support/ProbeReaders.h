#pragma once

#include <string>
#include <vector>

namespace Ombrelix::IoTest {

/// Readers of the factory "IOTEST", registered once per process besides those of registerReaders():
/// - "IOTEST.Probe" claims "probe" and "alt.probe" and reports what it was given (below);
/// - "IOTEST.TwinA" and "IOTEST.TwinB" both read any "twin" file (one 2 x 2 image each);
/// - "IOTEST.Dicom" is the DICOM reader and writer of sdk/dicom (DicomIoAlgorithm) under a name of its own.
void registerProbeReaders();

/// What "IOTEST.Probe" saw and does.
struct Probe
{
    struct Call
    {
        std::string location;
        /// Permission bits of the file at the location when it was read (0 when there was none).
        unsigned mode = 0;
        std::string content;
        /// The parameter "marker" ("default" unless configured).
        std::string marker;
    };

    static std::vector<Call> calls;
    /// Image sets it makes (2 x 2, unsigned 8-bit, set k filled with k + 1).
    static int outputCount;
    /// Whether the sets record a source naming the reader "Probe.Recorded" (as file readers do).
    static bool recordSource;
    /// Whether it fails (status 1).
    static bool fail;
    /// The reason it gives when it fails; empty for none.
    static std::string failure;
    /// Forgets the calls and restores the defaults: one set, no source record, success.
    static void reset();
};

}    // namespace Ombrelix::IoTest
