#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/dicom/DicomInstance.h"
#include "sdk/dicom/DicomParser.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::IO {
class ReaderProcess;
}

// DICOM objects from outside are read in the reader process (sdk/io/ReaderProcess.h): GDCM parses headers and decodes
// pixels there, under its limits, and what it found comes back as data (headers as values, pixels in shared memory).
// A reader that dies, runs out of time or memory refuses that object, named; the next object starts another reader.
// Pixels stored as they are kept (uncompressed, little endian, grey or RGB) are copied straight from the file by the
// caller, at the place and length the reader's header found: nothing is decoded there.
namespace Ombrelix::Dicom {

/// Registers the DICOM jobs in the reader process (the reader executable calls it at start-up).
void addDicomReaderJobs();

/// What a scan found in one file: its header (and where its pixels lie), or why it was passed over.
struct ScannedFile
{
    std::shared_ptr<Instance> instance;
    /// Not DICOM at all, as opposed to a DICOM file that is damaged or unreadable.
    bool notDicom = false;
    std::string reason;
    /// The series and object of a passed-over file, when they can be told.
    ObjectIdentity identity;
};

/// Told how many files of a scan are done so far (the count never goes back); returning false stops the scan.
using HeaderProgress = std::function<bool(std::size_t done)>;

/// The headers of `paths`, read by `reader` in one call (it parses them on several threads), in their order; each file
/// that is not DICOM, damaged or cut short comes with its reason naming it. When the reader ends on one of them, each
/// is read again on its own, so that only that one is refused (with the reader's reason). `progress` hears how far the
/// reader has got while it works; none come back when it stopped the scan. `readersAtOnce`: how many readers parse
/// files of the same scan at the same time; each takes its share of the cores.
std::vector<ScannedFile> readHeaders(std::vector<std::string> const& paths, IO::ReaderProcess& reader, HeaderProgress const& progress = {},
                                     std::size_t readersAtOnce = 1);

/// The header of a DICOM file (and where its pixels lie), read by `reader`. Fails with the reason (naming the file)
/// when it is not DICOM, is damaged or cut short, or the reader ended on it.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> readHeader(std::string const& path, IO::ReaderProcess& reader);

/// The decoded frames of the file `declared` describes (all its frames, `frameBytes()` each), decoded by `reader`.
/// Fails when the file no longer holds that image.
/// `series` names the other files the same reader decodes (those of its series), which it may then read too.
Ombrelix::Utils::Expected<RawBuffer> decodeFile(Instance const& declared, IO::ReaderProcess& reader, std::vector<std::string> const& series = {});

/// A DICOM object held in memory (a Part 10 file received from a server), parsed by `reader`; `location` names where
/// it came from. Image objects read in `ParseMode::Full` come with their pixels; segmentation objects keep their bytes
/// in `Instance::encoded`.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> readObject(std::vector<char> bytes, std::string location, ParseMode mode, IO::ReaderProcess& reader);

/// Reads one frame of an image object into `target` (`frameBytes()` bytes): from its decoded pixels, straight from
/// its file when they are stored as we keep them, or else decoded by a reader of this process's.
Ombrelix::Utils::Expected<void> readFrame(Instance const& instance, int frame, char* target);

/// A few readers for work spread over threads (the files of a folder, the objects of a series): each call of `next`
/// gives the following one, and a reader serves one file at a time. Readers are borrowed from those the process keeps.
class ReaderPool
{
public:
    /// At most `count` readers, started as they are first needed.
    explicit ReaderPool(std::size_t count);
    ~ReaderPool();

    IO::ReaderProcess& next();

    /// Readers enough for `items` files read on several threads.
    static std::size_t sizeFor(std::size_t items);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}    // namespace Ombrelix::Dicom
