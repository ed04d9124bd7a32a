#include "files/InputFormats.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DicomUtils.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <deque>
#include <map>
#include <set>

namespace Ombrelix::IO {

namespace {

// Readers of data that is not an image.
std::set<std::string> const excludedReaders = {
    "IO.FrameBasedPointCloudIo", "IO.AsciiIo", "IO.TensorIo", "IO.CsvIO", "Stream.CreateStreamIoFakeTracking", "IO.MeshIo",
    "IO.PointCloudIo", "IO.TreeIo", "PYTHON.PythonScriptIo", "IO.TrackingSequenceIO", "Stream.VideoStreamIoDevice",
    "Stream.VideoStreamIoFile"};

using ExtensionTable = std::map<QString, std::vector<std::string>>;

ExtensionTable harvestExtensionTable()
{
    ExtensionTable table;
    for (AlgorithmFactory const* factory : FactoryRegistry::get().getAlgorithmFactories())
        for (AlgorithmFactory::Descriptor const& descriptor : factory->compatibleIoDescriptors(DataList()))
        {
            if (excludedReaders.count(descriptor.id))
                continue;
            std::unique_ptr<Algorithm> algorithm = factory->instantiateAlgorithm(descriptor.id, DataList());
            auto const* reader = dynamic_cast<IoAlgorithm const*>(algorithm.get());
            if (!reader)
                continue;
            for (std::string const& extension : reader->supportedFileExtensions())
                table[QString::fromUtf8(extension.c_str())].push_back(descriptor.id);
        }
    table["dcm"] = {"DICOM.DicomIOAlgorithmFile"};
    table.erase("svg");
    return table;
}

ExtensionTable const& extensionTable()
{
    static ExtensionTable const table = harvestExtensionTable();
    return table;
}

QString knownExtensionOf(QString const& name)
{
    QString extension = name.section('.', -1);
    if (extension.compare("gz", Qt::CaseInsensitive) == 0)
        extension = name.section('.', -2);
    return extension.toLower();
}

}    // namespace

std::vector<std::string> const* readersForExtension(QString const& extension)
{
    ExtensionTable const& table = extensionTable();
    auto const found = table.find(extension);
    return found == table.end() ? nullptr : &found->second;
}

bool maybeLoadable(QString const& path, bool includeDicomFiles)
{
    if (path.isEmpty())
        return false;
    QString const extension = knownExtensionOf(path);
    if (!includeDicomFiles && extension == "dcm")
        return false;
    if (extension == "raw")
    {
        Log::info("", "Ignoring raw image at {}", path.toStdString());
        return false;
    }
    return readersForExtension(extension) != nullptr;
}

QString stripKnownExtension(QString name)
{
    QString const extension = knownExtensionOf(name);
    if (readersForExtension(extension))
        name.chop(extension.size() + 1);
    return name;
}

int countDicomFilesInDir(QString const& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    int count = 0;
    std::deque<QString> queue{folder};
    while (!queue.empty())
    {
        QDir const dir(queue.front());
        queue.pop_front();
        for (QFileInfo const& file : dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted))
            if (file.suffix() == "dcm" || Dicom::Utils::hasDicomHeader(file.filePath().toUtf8().toStdString()))
                ++count;
        for (QFileInfo const& sub : dir.entryInfoList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted))
            queue.push_back(sub.absoluteFilePath());
    }
    return count;
}

std::vector<InputFormat> const& inputFormats()
{
    static std::vector<InputFormat> const formats = [] {
        std::vector<InputFormat> list;
        for (auto const& [extension, readers] : extensionTable())
            for (std::string const& id : readers)
            {
                auto const separator = id.find(';');
                QString name = separator == std::string::npos ? QString() : QString::fromStdString(id.substr(separator + 1));
                list.push_back({std::move(name), extension, id});
            }
        return list;
    }();
    return formats;
}

}    // namespace Ombrelix::IO
