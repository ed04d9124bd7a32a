#include "sdk/plugin/Workspace.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/String.h"

#include <QDir>
#include <QFileInfo>

namespace Ombrelix {

namespace {

constexpr char const* reservedKeys[] = {"algorithm", "execute", "inputUids", "outputUids"};

std::vector<std::string> splitUids(std::string const& text)
{
    std::vector<std::string> uids;
    for (std::string const& uid : String::split(text, " "))
        if (!uid.empty())
            uids.push_back(uid);
    return uids;
}

bool isRelativePath(std::string const& value)
{
    return value.rfind("./", 0) == 0 || value.rfind("../", 0) == 0;
}

/// Text values written as "./…" or "../…" name files beside the workspace.
void resolveRelativePaths(Properties& tree, QDir const& folder)
{
    for (Properties::Param const& param : std::vector<Properties::Param>(tree.params()))
        if (param.kind == PropertiesDetail::ParamKind::String && isRelativePath(param.value))
            tree.setParam(param.name, QDir::cleanPath(folder.absoluteFilePath(QString::fromStdString(param.value))).toStdString());
    for (Properties* group : tree.subProperties())
        resolveRelativePaths(*group, folder);
}

Utils::Expected<Workspace::Entry> readEntry(Properties const& group, QDir const& folder)
{
    Workspace::Entry entry;
    entry.key = group.name();
    std::string lookup = entry.key;
    group.param("algorithm", lookup);
    std::optional<AlgorithmFactory::Descriptor> descriptor = FactoryRegistry::get().algorithmDescriptor(lookup, true);
    if (!descriptor)
        return Utils::makeUnexpected("Unknown algorithm '" + lookup + "' in workspace entry '" + entry.key + "'");
    entry.algorithmId = descriptor->id;
    if (group.hasParam("execute") && !group.param("execute", entry.execute))
        return Utils::makeUnexpected("Workspace entry '" + entry.key + "': 'execute' is not a boolean");
    std::string uids;
    if (group.param("inputUids", uids))
        entry.inputUids = splitUids(uids);
    uids.clear();
    if (group.param("outputUids", uids))
        entry.outputUids = splitUids(uids);

    for (Properties::Param const& param : group.params())
        if (std::find(std::begin(reservedKeys), std::end(reservedKeys), param.name) == std::end(reservedKeys))
            if (Utils::Expected<void> added = entry.configuration.addNewParamEntry(param); !added)
                return Utils::makeUnexpected("Workspace entry '" + entry.key + "': " + added.error());
    for (Properties const* sub : group.subProperties())
        *entry.configuration.addSubProperties(sub->name()) = *sub;
    resolveRelativePaths(entry.configuration, folder);
    return entry;
}

Utils::Expected<Workspace::PointAnnotation> readPoint(Properties const& group)
{
    Workspace::PointAnnotation point;
    std::vector<double> coordinates;
    if (!group.param("points", coordinates) || coordinates.size() < 3)
        return Utils::makeUnexpected(std::string("A GlPoint annotation of the workspace has no position"));
    point.position = Eigen::Vector3d(coordinates[0], coordinates[1], coordinates[2]);
    group.param("name", point.name);
    unsigned frame = 0;
    if (group.param("frame", frame))
        point.frame = int(frame);
    group.param("parentDataUid", point.parentUid);
    return point;
}

}    // namespace

Workspace::Result::Result() = default;
Workspace::Result::Result(Result&&) noexcept = default;
Workspace::Result& Workspace::Result::operator=(Result&&) noexcept = default;
Workspace::Result::~Result() = default;

Workspace::Workspace() = default;

Workspace::~Workspace() = default;

void Workspace::clear()
{
    m_entries.clear();
    m_annotations.clear();
    m_registered.clear();
}

Utils::Expected<void> Workspace::loadFromFile(std::string const& path)
{
    Utils::Expected<std::unique_ptr<Properties>> root = PropertiesIO::readXMLFile(path);
    if (!root)
    {
        clear();
        return Utils::makeUnexpected("Cannot read workspace " + path + ": " + root.error());
    }
    return load(**root, QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
}

Utils::Expected<void> Workspace::load(Properties const& root, std::string const& folder)
{
    clear();
    int found = 0;
    if (!root.param("workspaceVersion", found))
        return Utils::makeUnexpected(std::string("The workspace has no workspaceVersion"));
    if (found != version)
        return Utils::makeUnexpected("Unsupported workspace version " + std::to_string(found) + " (this program reads version " + std::to_string(version) + ")");

    QDir const base(QString::fromStdString(folder));
    std::vector<Entry> entries;
    if (Properties const* algorithms = root.subProperties("Algorithms"))
        for (Properties const* group : algorithms->subProperties())
        {
            Utils::Expected<Entry> entry = readEntry(*group, base);
            if (!entry)
                return Utils::makeUnexpected(entry.error());
            entries.push_back(std::move(*entry));
        }
    std::vector<PointAnnotation> annotations;
    if (Properties const* group = root.subProperties("Annotations"))
        for (Properties const* annotation : group->subProperties())
        {
            if (annotation->name() != "GlPoint")
                return Utils::makeUnexpected("Unknown annotation kind '" + annotation->name() + "' in the workspace");
            Utils::Expected<PointAnnotation> point = readPoint(*annotation);
            if (!point)
                return Utils::makeUnexpected(point.error());
            annotations.push_back(std::move(*point));
        }
    m_entries = std::move(entries);
    m_annotations = std::move(annotations);
    return {};
}

void Workspace::registerData(std::string const& uid, Data* data)
{
    m_registered[uid] = data;
}

Utils::Expected<Workspace::Result> Workspace::execute(Consent consent)
{
    Result result;
    result.uids = m_registered;
    for (Entry const& entry : m_entries)
    {
        DataList inputs;
        for (std::string const& uid : entry.inputUids)
        {
            auto found = result.uids.find(uid);
            if (found == result.uids.end())
                return Utils::makeUnexpected("Workspace entry '" + entry.key + "' needs unknown data '" + uid + "'");
            inputs.add(found->second);
        }
        std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(entry.algorithmId, inputs);
        if (!algorithm)
            return Utils::makeUnexpected("Workspace entry '" + entry.key + "' does not accept its input data");
        try
        {
            algorithm->configure(&entry.configuration);
        }
        catch (std::exception const& e)
        {
            return Utils::makeUnexpected("Workspace entry '" + entry.key + "': " + e.what());
        }
        if (entry.execute)
        {
            if (algorithm->runsCode() && !(consent && consent(entry.key)))
                return Utils::makeUnexpected("Workspace entry '" + entry.key + "' runs code and was not allowed to");
            algorithm->compute();
            if (algorithm->status() != Algorithm::Success)
                return Utils::makeUnexpected("Workspace entry '" + entry.key + "' failed with status " + std::to_string(algorithm->status()));
            OwningDataList outputs = algorithm->takeOutput();
            for (std::size_t i = 0; i < outputs.size(); ++i)
                if (i < entry.outputUids.size())
                    result.uids[entry.outputUids[i]] = outputs[i];
            while (std::unique_ptr<Data> item = outputs.extractFirst())
                result.data.add(std::move(item));
        }
        result.runs.push_back({entry.key, std::move(algorithm), entry.execute});
    }
    for (PointAnnotation const& point : m_annotations)
    {
        Data const* parent = nullptr;
        if (!point.parentUid.empty())
        {
            auto found = result.uids.find(point.parentUid);
            if (found == result.uids.end())
                return Utils::makeUnexpected("Annotation '" + point.name + "' belongs to unknown data '" + point.parentUid + "'");
            parent = found->second;
        }
        result.annotations.push_back({point, parent});
    }
    return result;
}

}    // namespace Ombrelix
