/*
 * Translates between the property tree of a workspace file, lists of entries and point
 * annotations, and live data of the host. For reading, `load` parses the tree, `registerData` may
 * then name data that already exists, and `execute` runs the entries in file order. Entries are
 * linked through a map from uid to data, which starts with the registered data and grows with the
 * outputs of each executed entry. For writing, `retrieveState` takes a snapshot of the
 * controller's data and annotations, and `saveToFile` turns it into entries that bring the data
 * back. `load` clears the registered data, so `registerData` has to follow it.
 */
#include "sdk/plugin/Workspace.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/String.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/core/Platform.h"
#include "sdk/plugin/ApplicationController.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/view/GlPoint.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <set>

namespace Ombrelix {

namespace {

// Parameters that belong to the entry itself. Others in the group are the algorithm's
// configuration, so a new entry-level key must be added here as well as in `readEntry` and
// `writeEntry`, or the algorithm would receive it.
constexpr char const* reservedKeys[] = {"algorithm", "execute", "inputUids", "outputUids"};
constexpr char outputNamesKey[] = "outputNames";
constexpr char containerReader[] = "IO.OmbrelixFileIo";

std::vector<std::string> splitUids(std::string const& text)
{
    std::vector<std::string> uids;
    // Repeated spaces produce empty pieces, which are dropped: "a  b" gives the two uids "a" and
    // "b".
    for (std::string const& uid : String::split(text, " "))
        if (!uid.empty())
            uids.push_back(uid);
    return uids;
}

bool isRelativePath(std::string const& value)
{
    // `rfind` with position 0 tests for a prefix without searching further. "data/x.oxf" has
    // neither prefix and therefore stays as written.
    return value.rfind("./", 0) == 0 || value.rfind("../", 0) == 0;
}

/// Text values written as "./…" or "../…" name files beside the workspace.
void resolveRelativePaths(Properties& tree, QDir const& folder)
{
    // Loops over a copy, because `setParam` changes the tree being read. With the folder
    // "/data/w", "./a.oxf" becomes "/data/w/a.oxf" and "../b.png" becomes "/data/b.png".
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
    // The group's name stands in for a missing "algorithm" parameter. The entry then keeps the id
    // of the descriptor found, not the text used for the lookup.
    std::string lookup = entry.key;
    group.param("algorithm", lookup);
    std::optional<AlgorithmFactory::Descriptor> descriptor = FactoryRegistry::get().algorithmDescriptor(lookup, true);
    if (!descriptor)
        return Utils::makeUnexpected("Unknown algorithm '" + lookup + "' in workspace entry '" + entry.key + "'");
    entry.algorithmId = descriptor->id;
    // A missing "execute" leaves the entry's default, but one that is present and not a boolean is
    // an error, so a typing mistake does not silently decide whether the algorithm runs.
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
    {
        // This group maps uids (parameter names) to data names (values). It is for `execute`, so
        // it is kept out of the algorithm's configuration.
        if (sub->name() == outputNamesKey)
        {
            for (Properties::Param const& name : sub->params())
                entry.outputNames[name.name] = name.value;
            continue;
        }
        *entry.configuration.addSubProperties(sub->name()) = *sub;
    }
    // Runs once the nested groups have been copied, so paths inside them are resolved too. Output
    // names are not part of the configuration, so a name that starts with "./" is left alone.
    resolveRelativePaths(entry.configuration, folder);
    return entry;
}

std::string joinUids(std::vector<std::string> const& uids)
{
    std::string text;
    // The counterpart of `splitUids`: "a" and "b" become "a b". A uid must not contain a space, or
    // it would be read back as two.
    for (std::string const& uid : uids)
        text += (text.empty() ? "" : " ") + uid;
    return text;
}

void writeEntry(Properties& algorithms, Workspace::Entry const& entry)
{
    Properties* group = algorithms.addSubProperties(entry.key);
    // The four reserved keys are written from the entry's own fields and the configuration is
    // added beside them, the layout that `readEntry` takes apart again.
    group->setParam("algorithm", entry.algorithmId);
    group->setParam("execute", entry.execute);
    group->setParam("inputUids", joinUids(entry.inputUids));
    group->setParam("outputUids", joinUids(entry.outputUids));
    for (Properties::Param const& param : entry.configuration.params())
        (void)group->addNewParamEntry(param);
    for (Properties const* sub : entry.configuration.subProperties())
        *group->addSubProperties(sub->name()) = *sub;
    if (!entry.outputNames.empty())
    {
        Properties* names = group->addSubProperties(outputNamesKey);
        for (auto const& [uid, name] : entry.outputNames)
            names->setParam(uid, name);
    }
}

/// A reload of an image that its reader can read again alone: the first set of a file, not a label map (label
/// maps are the host's edits, kept as they are now).
std::optional<Workspace::Entry> reloadFromSource(Data const& data, std::string const& uid)
{
    auto const* sources = data.components().get<DataSourceComponent>();
    if (!sources || sources->sources().empty() || data.modality() == Data::Modality::Label)
        return std::nullopt;
    DataSourceComponent::DataSourceInfo const& source = sources->sources().back();
    // The entry built below names a single output uid, which `execute` gives to the reader's first
    // output. A set with index 2 in its file would come back as set 0, hence the test for index 0.
    // Data refused here is stored in the container by `saveToFile`.
    if (source.ioAlgorithm.empty() || source.filename.empty() || source.indexInFile != 0 || !QFileInfo::exists(QString::fromStdString(source.filename)))
        return std::nullopt;
    Workspace::Entry entry;
    entry.key = source.ioAlgorithm;
    entry.algorithmId = source.ioAlgorithm;
    entry.configuration = source.ioAlgorithmConfig;
    // Set after copying the recorded configuration, so the source's file name replaces a location
    // that the configuration may hold.
    entry.configuration.setParam("location", source.filename);
    entry.outputUids = {uid};
    // Keeps the current name, which may differ from the one the reader gives the image.
    entry.outputNames[uid] = data.name();
    return entry;
}

Utils::Expected<Workspace::PointAnnotation> readPoint(Properties const& group)
{
    Workspace::PointAnnotation point;
    std::vector<double> coordinates;
    // Fewer than three coordinates is an error; values after the third are ignored.
    if (!group.param("points", coordinates) || coordinates.size() < 3)
        return Utils::makeUnexpected(std::string("A GlPoint annotation of the workspace has no position"));
    point.position = Eigen::Vector3d(coordinates[0], coordinates[1], coordinates[2]);
    group.param("name", point.name);
    // A missing frame leaves the point's default. `writePoint` omits negative frames, because the
    // stored value is unsigned.
    unsigned frame = 0;
    if (group.param("frame", frame))
        point.frame = int(frame);
    group.param("parentDataUid", point.parentUid);
    return point;
}

void writePoint(Properties& annotations, Workspace::PointAnnotation const& point)
{
    Properties* group = annotations.addSubProperties("GlPoint");
    group->setParam("name", point.name);
    // `readPoint` reads neither this nor "maxPoints"; the name comes back from "name".
    group->setParam("labelText", point.name);
    group->setParam("points", std::vector<double>{point.position.x(), point.position.y(), point.position.z()});
    group->setParam("maxPoints", 1);
    if (!point.parentUid.empty())
        group->setParam("parentDataUid", point.parentUid);
    if (point.frame >= 0)
        group->setParam("frame", unsigned(point.frame));
}

}    // namespace

// Declaring the moves leaves `Result` without copies. It owns the output data and the algorithms,
// so it is handed on by moving.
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
    // Registered pointers go as well, so data has to be registered again after each load. The
    // snapshot in `m_state` is untouched; `retrieveState` replaces it.
    m_registered.clear();
}

Utils::Expected<void> Workspace::loadFromFile(std::string const& path)
{
    Utils::Expected<std::unique_ptr<Properties>> root = PropertiesIO::readXMLFile(path);
    if (!root)
    {
        // `load` is not reached here, so the old content is dropped explicitly. A file that cannot
        // be read thus leaves the same empty workspace as one that cannot be parsed.
        clear();
        return Utils::makeUnexpected("Cannot read workspace " + path + ": " + root.error());
    }
    return load(**root, QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
}

Utils::Expected<void> Workspace::load(Properties const& root, std::string const& folder)
{
    // Clearing comes before the first check, so a failed load does not leave the previous
    // workspace behind.
    clear();
    int found = 0;
    if (!root.param("workspaceVersion", found))
        return Utils::makeUnexpected(std::string("The workspace has no workspaceVersion"));
    // The version must match exactly; older and newer numbers are both refused.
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
    // Both lists are taken over only now that everything has been parsed. An error in the last
    // annotation therefore leaves no entries to execute.
    m_entries = std::move(entries);
    m_annotations = std::move(annotations);
    return {};
}

void Workspace::registerData(std::string const& uid, Data* data)
{
    // Stores a plain pointer without taking ownership, so the data must still exist when `execute`
    // runs. Registering a uid again replaces the earlier pointer.
    m_registered[uid] = data;
}

Utils::Expected<Workspace::Result> Workspace::execute(Consent consent)
{
    Result result;
    // Registered data can serve as input from the first entry on. An output with the same uid
    // takes its place for the entries that follow.
    result.uids = m_registered;
    for (Entry const& entry : m_entries)
    {
        DataList inputs;
        for (std::string const& uid : entry.inputUids)
        {
            // Finds registered data and outputs of earlier entries. An entry that needs the output
            // of a later one fails here, so the order in the file must follow the dependencies.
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
        // An entry that is not executed is still created, configured and returned in `runs`. Its
        // output uids stay unknown, so a later entry that needs one of them fails.
        if (entry.execute)
        {
            // An empty `consent` counts as a refusal. The question is asked for each such entry,
            // right before `compute`; a refusal ends the whole run, and the outputs made so far
            // are destroyed with `result`.
            if (algorithm->runsCode() && !(consent && consent(entry.key)))
                return Utils::makeUnexpected("Workspace entry '" + entry.key + "' runs code and was not allowed to");
            algorithm->compute();
            if (algorithm->status() != Algorithm::Success)
                return Utils::makeUnexpected("Workspace entry '" + entry.key + "' failed with status " + std::to_string(algorithm->status()));
            OwningDataList outputs = algorithm->takeOutput();
            // Outputs and uids are paired by position up to the shorter list. With the uids "a"
            // and "b" and three outputs, the third gets no uid but still reaches `result.data`.
            for (std::size_t i = 0; i < outputs.size() && i < entry.outputUids.size(); ++i)
            {
                result.uids[entry.outputUids[i]] = outputs[i];
                if (auto name = entry.outputNames.find(entry.outputUids[i]); name != entry.outputNames.end())
                    outputs[i]->setName(name->second);
            }
            // Has to follow the loop above, which reads the outputs by index. Ownership passes to
            // `result.data` without moving the objects, so the pointers in `result.uids` stay
            // valid while that list owns them.
            while (std::unique_ptr<Data> item = outputs.extractFirst())
                result.data.add(std::move(item));
        }
        result.runs.push_back({entry.key, std::move(algorithm), entry.execute});
    }
    // Comes after the entries, because a parent may be the output of any of them. A point without
    // a parent uid gets a null parent, while an unknown uid is an error.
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

bool Workspace::askToRunCode(std::string const& entry)
{
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::MessageBox;
    request.key = "workspaceRunsCode";
    request.title = QObject::tr("Run code?");
    request.text = QObject::tr("The workspace entry \"%1\" runs code from outside this program. Run it?").arg(QString::fromStdString(entry));
    // An answer supplied through the seam replaces the window, and anything but Yes is a refusal.
    if (std::optional<QtHelpers::DialogAnswer> answer = QtHelpers::answerDialog(request))
        return answer->code == QMessageBox::Yes;
    // On a build server, or where no window can be seen, nobody could answer, so the code is
    // refused instead of waiting on a dialog.
    if (!Platform::getEnvironmentVariable("TEAMCITY_VERSION").empty() || !QtHelpers::windowsCanBeSeen())
        return false;
    // No is the default button, so pressing Enter by habit does not run the code.
    return QMessageBox::question(nullptr, request.title, request.text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void Workspace::retrieveState(ApplicationController& controller)
{
    // The snapshot holds plain pointers that `saveToFile` later reads, so the data must not be
    // deleted between the two calls. `m_entries` is left as it is, for a save in `Replay` mode.
    m_state.clear();
    DataList const all = controller.dataModel().getAll();
    for (Data* item : all.items())
        m_state.push_back({controller.uidOf(item), item});

    m_annotations.clear();
    // The leading null asks for the annotations that belong to no data; those of each image
    // follow.
    std::vector<Data const*> parents{nullptr};
    parents.insert(parents.end(), all.items().begin(), all.items().end());
    // Annotations whose object is not a `GlPoint` are skipped and so are not saved. A point
    // without a parent gets an empty uid, which `writePoint` leaves out.
    for (Data const* parent : parents)
        for (AnnotationModel::Annotation const* annotation : controller.annotationModel().getAnnotations(parent))
            if (auto const* point = dynamic_cast<GlPoint const*>(annotation->object.get()))
                m_annotations.push_back({annotation->name, point->position(), annotation->frame, parent ? controller.uidOf(parent) : std::string()});
}

Utils::Expected<void> Workspace::saveToFile(std::string const& path, Mode mode) const
{
    // In `Replay` mode the recorded entries are written too, so data under their output uids is
    // not saved a second time. In another mode the set stays empty: all the data of the snapshot
    // is saved and the recorded entries are left out.
    std::set<std::string> made;
    if (mode == Mode::Replay)
        for (Entry const& entry : m_entries)
            made.insert(entry.outputUids.begin(), entry.outputUids.end());

    std::vector<Entry> reloads;
    DataList contained;
    Entry container;
    for (StateItem const& item : m_state)
    {
        if (made.count(item.uid))
            continue;
        if (std::optional<Entry> reload = reloadFromSource(*item.data, item.uid))
            reloads.push_back(std::move(*reload));
        else
        {
            // The list and the uids must grow together, because `execute` assigns the uids to the
            // container's outputs by position.
            contained.add(item.data);
            container.outputUids.push_back(item.uid);
            container.outputNames[item.uid] = item.data->name();
        }
    }
    if (!contained.empty())
    {
        QFileInfo const file(QString::fromStdString(path));
        // Drops just the last suffix: "scan.v2.xml" gives "scan.v2.data.oxf".
        QString const name = file.completeBaseName() + ".data.oxf";
        std::unique_ptr<IoAlgorithm> writer = FactoryRegistry::get().instantiateIoAlgorithm(containerReader, contained);
        if (!writer)
            return Utils::makeUnexpected("No writer for the workspace's data container " + name.toStdString());
        writer->setLocation(file.absoluteDir().absoluteFilePath(name).toStdString());
        writer->compute();
        // The container is written before the workspace file, so a failure here returns without
        // touching that file.
        if (writer->status() != Algorithm::Success)
            return Utils::makeUnexpected("Could not write the workspace's data container " + writer->location());
        container.key = containerReader;
        container.algorithmId = containerReader;
        // Written relative to the workspace although the writer used an absolute path.
        // `resolveRelativePaths` restores it on loading, so the two files can be moved to another
        // folder together.
        container.configuration.setParam("location", "./" + name.toStdString());
        reloads.push_back(std::move(container));
    }

    // Reloads first: recorded algorithms may take the reloaded data as input.
    Properties root;
    root.setParam("workspaceVersion", version);
    Properties* algorithms = root.addSubProperties("Algorithms");
    for (Entry const& entry : reloads)
        writeEntry(*algorithms, entry);
    if (mode == Mode::Replay)
        for (Entry const& entry : m_entries)
            writeEntry(*algorithms, entry);
    if (!m_annotations.empty())
    {
        Properties* annotations = root.addSubProperties("Annotations");
        for (PointAnnotation const& point : m_annotations)
            writePoint(*annotations, point);
    }
    if (!PropertiesIO::saveToXML(root, path))
        return Utils::makeUnexpected("Could not write the workspace " + path);
    return {};
}

}    // namespace Ombrelix
