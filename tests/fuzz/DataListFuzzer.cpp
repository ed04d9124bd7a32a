// A data list, scanned as the Data List page of the import scans one: its two line forms, quoting, and the check of
// every listed path. The paths it may name stay inside the work folder, which holds one of each kind the check tells
// apart: an image, a NRRD header whose data file is a FIFO, the FIFO itself, a folder with a DICOM file, an empty
// folder. Inputs that name anything outside (an absolute path, "..") are left out of the corpus: a list naming "/"
// would walk the whole machine's folders for DICOM files, which is what the user asked for.
#include "tests/fuzz/FuzzSupport.h"

#include "io/DataListScan.h"
#include "sdk/dicom/DicomIoAlgorithm.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <sys/stat.h>

namespace {

std::string listFolder()
{
    std::string const folder = Ombrelix::Fuzz::workFolder() + "/list";
    for (std::string const& sub : {folder, folder + "/dicom", folder + "/empty"})
        if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot make " + sub);
    std::ofstream(folder + "/image.nii", std::ios::binary) << std::string(352, '\0');
    std::ofstream(folder + "/labels.nrrd", std::ios::binary) << "NRRD0004\ntype: uint8\ndimension: 1\nsizes: 4\nencoding: raw\n\n1234";
    std::ofstream(folder + "/detached.nhdr", std::ios::binary) << "NRRD0004\ntype: uint8\ndimension: 1\nsizes: 4\nencoding: raw\ndata file: fifo.raw\n\n";
    std::ofstream(folder + "/dicom/slice.dcm", std::ios::binary) << std::string(128, '\0') << "DICM";
    std::string const fifo = folder + "/fifo.raw";
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST)
        throw std::runtime_error("Cannot make " + fifo);
    return folder;
}

/// Whether a path of the list could lead out of the list's folder.
bool namesOutside(std::string_view list)
{
    if (list.find("..") != std::string_view::npos || list.find('~') != std::string_view::npos)
        return true;
    for (std::size_t at = list.find('/'); at != std::string_view::npos; at = list.find('/', at + 1))
        if (at == 0 || std::string_view("\n\r;\" \t").find(list[at - 1]) != std::string_view::npos)
            return true;
    return false;
}

}    // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    static std::string const folder = [] {
        // The list's check asks the registry which extensions some reader claims: ".dcm" among them.
        Dicom::registerDicomIoAlgorithms();
        return listFolder();
    }();
    if (namesOutside(std::string_view(reinterpret_cast<char const*>(data), size)))
        return -1;
    std::string const path = Fuzz::writeInput(data, size, "list/list.txt");
    Import::DataListScan scan;
    scan.scan(QString::fromStdString(path), nullptr);
    return 0;
}
