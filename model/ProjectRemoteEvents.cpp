// Keeping an open remote project in step with the server's event stream.
#include "files/LocalCache.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/DescriptorIndex.h"
#include "model/LayerDefinitions.h"
#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/ProjectEndpoints.h"
#include "network/ProjectEvents.h"
#include "network/QueuedRequests.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <fmt/core.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ombrelix {

namespace {

/// Which rights went and came, each with what it lets a user do.
std::string rightsChangeText(Network::ProjectPermissions const& before, Network::ProjectPermissions const& after)
{
    // Pairs a permission flag, as a pointer to member, with the words for it, so that one loop can
    // read the same flag from both permission sets.
    struct Right
    {
        bool Network::ProjectPermissions::*flag;
        char const* meaning;
    };
    // The order here is the order of the phrases in the message. Some phrases contain commas,
    // which is why they are joined with semicolons below. A flag without a row here goes unnoticed
    // by the comparison.
    static Right const rights[] = {
        {&Network::ProjectPermissions::canAnnotate, "annotate (save label maps, landmarks and boxes)"},
        {&Network::ProjectPermissions::canEditData, "edit datasets (rename them, make them read-only, group them)"},
        {&Network::ProjectPermissions::canAddData, "add datasets"},
        {&Network::ProjectPermissions::canDeleteData, "delete datasets"},
        {&Network::ProjectPermissions::canEditConfig, "change the project settings"},
        {&Network::ProjectPermissions::canDelete, "delete the project"},
    };
    std::vector<std::string> taken;
    std::vector<std::string> given;
    // Only flags that differ are listed, and the new value picks the list. If canAddData goes from
    // true to false and canDeleteData from false to true, the text says "You may no longer add
    // datasets. You may now delete datasets."
    for (Right const& right : rights)
        if (before.*right.flag != after.*right.flag)
            (after.*right.flag ? given : taken).push_back(right.meaning);
    // Equal rights still produce a sentence, because takeRightsReadAgain passes the text on
    // whether or not a flag moved.
    if (taken.empty() && given.empty())
        return "Your rights in this project were set again on the server; they did not change.";
    std::string text = "Your rights in this project changed on the server.";
    if (!taken.empty())
        text += " You may no longer " + String::join(taken, "; ") + ".";
    if (!given.empty())
        text += " You may now " + String::join(given, "; ") + ".";
    return text;
}

// Whether a configuration event lists a change of tags or layers. A key that is missing or holds
// no array reads as an empty array and so counts as no change; an event about the project name
// alone therefore gives false.
bool anyChange(QJsonObject const& data)
{
    for (char const* key : {"added_tags", "deleted_tags", "changed_tags", "added_layers", "deleted_layers", "changed_layers"})
        if (!data.value(key).toArray().isEmpty())
            return true;
    return false;
}

/// The first layer record of the descriptor that belongs to the project layer with that identifier, or null.
template <class Records>
auto findLayerRecord(Records const& records, QString const& layerId) -> decltype(records.front().get())
{
    // Hands out a raw pointer into the records, which keep ownership; it must not outlive the
    // descriptor.
    for (auto const& record : records)
        if (record->projectId() == layerId)
            return record.get();
    return nullptr;
}

/// What a user with unsaved edits of the shown dataset can do when the configuration they were made for is gone.
std::string unsavedWorkAdvice(Project const& project)
{
    // There may be no dataset on screen, so the pointer is tested before its edits are asked for.
    DataSet const* const shown = project.currentDataSet.get();
    if (!shown || !shown->isEditable() || !shown->hasUnsavedLayerEdits())
        return {};
    // The leading blank matters: the caller appends this directly after the full stop of its own
    // sentence, and the empty result above then leaves no stray blank.
    return " Your unsaved changes are kept on screen: when saving them fails, export them to a file, then open the project again and import that file.";
}

/// Why the work on the layers `before` would not stay valid with the layers `after`: layers added, removed or
/// reordered, or what `changedLayer` finds of one layer; nothing when all stays valid.
template <class Layers, class LayerCheck>
std::optional<std::string> incompatibility(Layers const& before, Layers const& after, char const* kind, LayerCheck const& changedLayer)
{
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range and would read past a shorter one. Position counts too: identifiers 1, 2 against 2, 1
    // are refused, since the callers later pair the layers by index.
    if (before.size() != after.size() ||
        !std::equal(before.begin(), before.end(), after.begin(), [](auto const& a, auto const& b) { return a->id() == b->id(); }))
        return fmt::format("{} layers were added or removed", kind);
    // Index i names the same layer on both sides, as just checked. The first layer with an
    // objection ends the search, so the user reads one reason and not a list.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::optional<std::string> refusal = changedLayer(*before[i], *after[i]))
            return refusal;
    return std::nullopt;
}

/// Painted voxels keep their meaning while every label keeps its value.
std::optional<std::string> removedLabel(PixelwiseLayer const& before, PixelwiseLayer const& after)
{
    // Labels are matched by value alone, so a new name, a new colour or an additional label
    // passes. Old values 1, 2 against new values 1, 2, 3 give nothing; against 1, 3 the label with
    // value 2 is reported.
    for (PixelwiseLabelType const& label : before.types())
        if (std::none_of(after.types().begin(), after.types().end(), [&](PixelwiseLabelType const& other) { return other.value == label.value; }))
            return fmt::format("the label \"{}\" of the layer \"{}\" was removed", label.name.toStdString(), before.name().toStdString());
    return std::nullopt;
}

/// Whether the layers `after` are the layers `before` with other colours of labels and nothing else changed.
bool onlyLabelColoursDiffer(Project::PixelwiseLayers const& before, Project::PixelwiseLayers const& after)
{
    // Both ends are given to std::equal, so layer lists of different length compare as unequal
    // instead of being read past their end.
    return std::equal(before.begin(), before.end(), after.begin(), after.end(), [](auto const& a, auto const& b) {
        return a->id() == b->id() && a->name() == b->name() && sameLabelsButColours(a->types(), b->types());
    });
}

/// Annotations refer to their type by its position: types may only be added.
std::optional<std::string> changedAnnotationTypes(GeometricAnnotationLayer const& before, GeometricAnnotationLayer const& after)
{
    auto const& old = before.types();
    auto const& now = after.types();
    // The size test comes first so that the comparison stays inside the new list. Only the kind
    // has to match at each old position: kinds A, B may become A, B, C, but B, A is refused
    // because stored annotations would then point at the wrong type. Names and colours are free to
    // change.
    if (now.size() < old.size() || !std::equal(old.begin(), old.end(), now.begin(), [](auto const& a, auto const& b) { return a.kind == b.kind; }))
        return fmt::format("annotation types of the layer \"{}\" were removed or changed", before.name().toStdString());
    return std::nullopt;
}

/// The server takes a layer's label maps only when made with its current labels: once their values changed there (or
/// the layer went), it refuses every label map of that layer from a window that kept the labels of `before`. Why, by
/// layer identifier.
std::map<QString, std::string> labelMapsTheServerRefuses(Project::PixelwiseLayers const& before, Project::PixelwiseLayers const& after)
{
    // The server tells labels apart by its identifier and value.
    auto const identities = [](PixelwiseLayer const& layer) {
        // A set makes the comparison independent of the order of the labels, and leaving out name
        // and colour keeps a mere renaming or recolouring from counting as a change.
        std::set<std::pair<std::int32_t, int>> held;
        for (PixelwiseLabelType const& label : layer.types())
            held.emplace(label.id, int(label.value));
        return held;
    };
    std::map<QString, std::string> refused;
    // Walks the old layers only. A layer that is new on the server gets no entry, as this window
    // has no label maps for it.
    for (auto const& layer : before)
    {
        // Layers are looked up by identifier and not by index, because this also runs when layers
        // were added, removed or reordered.
        auto const now = std::find_if(after.begin(), after.end(), [&layer](auto const& other) { return other->id() == layer->id(); });
        // Stays empty while the server still accepts the layer. The test for a missing layer has
        // to come before the comparison of labels, which dereferences the iterator.
        std::string why;
        if (now == after.end())
            why = fmt::format("the layer \"{}\" was removed on the server", layer->name().toStdString());
        else if (identities(*layer) != identities(**now))
            why = fmt::format("the labels of the layer \"{}\" changed on the server ({})", layer->name().toStdString(),
                              removedLabel(*layer, **now).value_or("labels were added"));
        if (!why.empty())
            refused[layer->id()] = "The project configuration changed on the server and this window could not follow: " + why +
                                   ", so that the server takes no label map of that layer from this window. Open the project again to save in it.";
    }
    return refused;
}

std::string quoted(QString const& text)
{
    return "\"" + text.toStdString() + "\"";
}

/// What changed in the labels of one layer; `findOld` finds a label's former self among the old labels, or null.
template <class Layer, class FindOld>
void describeLayerChanges(Layer const& before, Layer const& after, FindOld const& findOld, std::vector<std::string>& changes)
{
    // Uses the new name throughout; a renaming of the layer is reported first, so that the lines
    // after it can be understood.
    std::string const layer = quoted(after.name());
    if (before.name() != after.name())
        changes.push_back(fmt::format("the layer {} is now {}", quoted(before.name()), layer));
    // Only the new labels are walked, so a removed one is not mentioned. On the path through
    // adoptServerConfiguration there is none, because incompatibility has refused such a
    // configuration before.
    for (std::size_t i = 0; i < after.types().size(); ++i)
    {
        auto const& label = after.types()[i];
        auto const* old = findOld(before.types(), label, i);
        // The chain gives at most one line per label, the most telling one: a label that was both
        // renamed and recoloured is reported as renamed only.
        if (!old)
            changes.push_back(fmt::format("{} was added to {}", quoted(label.name), layer));
        else if (old->name != label.name)
            changes.push_back(fmt::format("{} of {} is now {}", quoted(old->name), layer, quoted(label.name)));
        else if (old->color != label.color)
            changes.push_back(fmt::format("{} of {} has a new colour", quoted(label.name), layer));
    }
}

/// Tags as the user sees them (the identifiers of the choices of a tag read from the server are new).
bool looksTheSame(TagType const& a, TagType const& b)
{
    // The choices are compared by name and in order, so a reordered list of choices counts as a
    // change, while new identifiers alone do not.
    return a.name == b.name && a.color == b.color && a.locked == b.locked && a.kind == b.kind &&
           std::equal(a.enumValues.begin(), a.enumValues.end(), b.enumValues.begin(), b.enumValues.end(),
                      [](auto const& x, auto const& y) { return x.name == y.name; });
}

/// One line for the user of what another user's configuration change brought; empty when nothing they see changed.
std::vector<std::string> describeChanges(Project const& before, Project const& after)
{
    // The loops below index the layers of `after` with positions of `before`, so both projects
    // must have the same layers in the same order. adoptServerConfiguration makes sure of that
    // with incompatibility before it calls this.
    std::vector<std::string> changes;
    if (before.settings.name != after.settings.name)
        changes.push_back("the project is now called " + quoted(after.settings.name));
    // Recognises a label by its value, so a label that keeps value 2 but gets another name is
    // reported as renamed and not as added. The pointer returned refers into the old list, which
    // must stay unchanged while it is used.
    auto const sameValue = [](std::vector<PixelwiseLabelType> const& old, PixelwiseLabelType const& label, std::size_t) {
        auto const found = std::find_if(old.begin(), old.end(), [&label](PixelwiseLabelType const& o) { return o.value == label.value; });
        return found == old.end() ? nullptr : &*found;
    };
    for (std::size_t i = 0; i < before.pixelwiseLayers.size(); ++i)
        describeLayerChanges(*before.pixelwiseLayers[i], *after.pixelwiseLayers[i], sameValue, changes);
    // Annotation types have no value to go by; their position identifies them. With two old types,
    // index 2 lies past the end and counts as added.
    auto const samePlace = [](std::vector<GeometricAnnotationType> const& old, GeometricAnnotationType const&, std::size_t index) {
        return index < old.size() ? &old[index] : nullptr;
    };
    for (std::size_t i = 0; i < before.geometricAnnotationLayers.size(); ++i)
        describeLayerChanges(*before.geometricAnnotationLayers[i], *after.geometricAnnotationLayers[i], samePlace, changes);
    std::vector<TagType> const& oldTags = before.tags.tagTypes();
    std::vector<TagType> const& newTags = after.tags.tagTypes();
    for (TagType const& tag : newTags)
    {
        // Tags may come, go and move freely, so they are matched by identifier; the result is an
        // index into the old list.
        std::optional<std::size_t> const old = before.tags.tagIndexById(tag.id);
        if (!old)
            changes.push_back(fmt::format("the tag {} was added", quoted(tag.name)));
        else if (oldTags[*old].name != tag.name)
            changes.push_back(fmt::format("the tag {} is now {}", quoted(oldTags[*old].name), quoted(tag.name)));
        else if (!looksTheSame(oldTags[*old], tag))
            changes.push_back(fmt::format("the tag {} was changed", quoted(tag.name)));
    }
    // A second pass over the old tags, since the first one walked only the new ones and cannot see
    // what is gone.
    for (TagType const& tag : oldTags)
        if (!after.tags.tagIndexById(tag.id))
            changes.push_back(fmt::format("the tag {} was removed", quoted(tag.name)));
    return changes;
}

}    // namespace

// Brings the open project in line with `record`, or returns why that is impossible. All reading
// and checking comes before the first change, so a refusal leaves settings, layers and tags as
// they were; at most m_labelsNotFollowed is updated. An empty result means the configuration was
// adopted, even if nothing visible changed.
std::optional<std::string> Project::adoptServerConfiguration(QJsonObject const& record, QString const& changedBy)
{
    // A scratch project that receives the record, so that one which fails halfway through spoils
    // only this object and not the project on screen.
    Project server(true, Remote, nullptr);
    try
    {
        // Reading can fail in two ways, by a returned error or by an exception; both become the
        // same kind of refusal, so callers need no handler of their own.
        if (std::optional<std::string> const error = fromJson(record, server))
            return "the server's project record could not be read (" + *error + ")";
    }
    catch (std::exception const& e)
    {
        return std::string("the server's project record could not be read (") + e.what() + ")";
    }
    // Asks whether existing work keeps its meaning. Label-map layers go first, and the annotation
    // layers are examined only when these raise no objection.
    std::optional<std::string> refusal = incompatibility(pixelwiseLayers, server.pixelwiseLayers, "label-map", removedLabel);
    if (!refusal)
        refusal = incompatibility(geometricAnnotationLayers, server.geometricAnnotationLayers, "annotation", changedAnnotationTypes);
    if (refusal)
    {
        // Needed for any refusal, also one caused by annotation layers alone: the window then
        // keeps all its old labels, including those of a layer that only gained one, and the
        // server refuses label maps made with them.
        m_labelsNotFollowed = labelMapsTheServerRefuses(pixelwiseLayers, server.pixelwiseLayers);
        return refusal;
    }
    // From here on the configuration is followed, so refusals noted for an earlier one no longer
    // apply.
    m_labelsNotFollowed.clear();

    // Has to be computed before the assignments below: it compares the old state with the new one,
    // and afterwards the two would look alike. The same goes for `renamed`.
    std::vector<std::string> const changes = describeChanges(*this, server);
    bool const renamed = settings.name != server.settings.name;
    settings.name = server.settings.name;
    settings.revision = server.settings.revision;
    settings.internalDataStorage = server.settings.internalDataStorage;
    settings.externalDataStorages = server.settings.externalDataStorages;
    settings.groupingHierarchy = server.settings.groupingHierarchy;
    // Every panel, list and view of the window is built again on the layer signals: a change that leaves the layers
    // as they are (the name, the tags) sends none, and one of the labels' colours alone only says so.
    bool const pixelwiseSame = sameLayers(pixelwiseLayers, server.pixelwiseLayers);
    // Together with the flags below this picks the signals. Only label colours differ: coloursOnly
    // is true and layersDiffer false. A label was renamed, or annotation layers differ as well:
    // coloursOnly is false and layersDiffer true. Nothing differs: both are false and no layer
    // signal goes out.
    bool const geometricSame = sameLayers(geometricAnnotationLayers, server.geometricAnnotationLayers);
    bool const coloursOnly = !pixelwiseSame && geometricSame && onlyLabelColoursDiffer(pixelwiseLayers, server.pixelwiseLayers);
    bool const layersDiffer = !coloursOnly && !(pixelwiseSame && geometricSame);
    // Sent while the old names and labels are still in place, and under the same condition as
    // layersChanged below, so that the two come as a pair.
    if (layersDiffer)
        layersAboutToChange.emitSignal();
    // The layer objects stay (tools and the loaded dataset point at them); only their names and labels follow.
    for (std::size_t i = 0; i < pixelwiseLayers.size(); ++i)
    {
        // The same index means the same layer, because incompatibility compared number and order
        // of the identifiers. The list of labels is assigned as a whole, so pointers to single
        // labels should not be kept across this.
        pixelwiseLayers[i]->setName(server.pixelwiseLayers[i]->name());
        pixelwiseLayers[i]->types() = server.pixelwiseLayers[i]->types();
    }
    for (std::size_t i = 0; i < geometricAnnotationLayers.size(); ++i)
    {
        geometricAnnotationLayers[i]->setName(server.geometricAnnotationLayers[i]->name());
        geometricAnnotationLayers[i]->types() = server.geometricAnnotationLayers[i]->types();
    }
    // Cleared before the signals below, so that whoever redraws on them cannot pick up a table
    // made with the old colours.
    if (layersDiffer || coloursOnly)
        m_colorTableCache.clear();
    if (layersDiffer)
        layersChanged.emitSignal();
    if (coloursOnly)
        labelColoursChanged.emitSignal();
    // Read into the live list, so that enum choices keep their identifiers and the datasets their values.
    tags.configureFromRemote(record.value("tags").toArray());
    // Comes after the layers and tags, so that a listener finds the whole new configuration and
    // not just the new name.
    if (renamed)
        nameChanged.emitSignal();
    Log::info("", "Adopted the project configuration of revision {} from the server", settings.revision);
    // The configuration counts as adopted without a notice too: a new revision with no visible
    // change is only logged.
    if (!changes.empty())
    {
        // The event may not say who made the change; the wording then leaves the person out.
        std::string notice = changedBy.isEmpty() ? std::string("The project configuration was changed on the server")
                                                 : changedBy.toStdString() + " changed the project configuration";
        // The first change follows a colon and the others a semicolon, so two changes read "...:
        // first; second" before the closing full stop.
        for (std::size_t i = 0; i < changes.size(); ++i)
            notice += (i == 0 ? ": " : "; ") + changes[i];
        configurationAdopted.emitSignal(notice + ".");
    }
    return std::nullopt;
}

// Why the server would refuse label maps of this layer from this window; empty when there is no
// such reason. The reasons are set by a refused adoptServerConfiguration and last until one
// succeeds or another refusal replaces them.
std::string Project::labelsNotFollowed(QString const& layerId) const
{
    auto const found = m_labelsNotFollowed.find(layerId);
    return found == m_labelsNotFollowed.end() ? std::string() : found->second;
}

// Applies one event of the server's stream to the open project. True means it was dealt with,
// which includes events that need no action here; false means it was skipped or could not be
// applied. A caller that already has the project record passes it as `configurationRecord`, which
// spares a settings event its own request.
bool Project::applyRemoteEvent(int timestamp, QJsonObject const& event, std::optional<Utils::Expected<QJsonObject>> const& configurationRecord)
{
    if (type != Remote)
        return false;
    // Events must come without gaps or repeats: after 41 only 42 is accepted, while a second 41 or
    // an early 43 is skipped and leaves the counter alone. The sum is made in a wider type so that
    // adding one cannot overflow an int.
    long long const expected = static_cast<long long>(latestEventTimestamp) + 1;
    if (timestamp != expected)
    {
        Log::error("", "Tried to apply event out-of-order, skipping. Expected {} but got {}", expected, timestamp);
        return false;
    }
    Log::debug("", "Applying remote event with timestamp {}", timestamp);
    // Advanced before the event is looked at, so an event that fails below is used up and the next
    // one still fits. Were it advanced only on success, one bad event would block all later ones.
    ++latestEventTimestamp;

    // A type that is not a JSON string reads as empty, matches no branch and ends in the handling
    // of unknown events.
    QString const kind = event.value("type").toString();
    QJsonValue const data = event.value("data");
    QJsonObject const object = data.toObject();
    // Dataset identifiers are numbers in the events but strings in the descriptors. Passing null
    // for the message makes an unknown dataset a quiet result instead of a logged error.
    auto const lookUp = [this](int id, char const* unknownMessage) {
        DataDescriptor* const descriptor = findDescriptorIndexed(QString::number(id));
        if (!descriptor && unknownMessage)
            Log::error("", "{} {}", unknownMessage, id);
        return descriptor;
    };

    if (kind == "1")
    {
        Log::info("", "Project changed event");
        // Even a change of the name alone raises the revision that the next edit of the settings must carry.
        auto const read = configurationRecord ? configurationRecord
                                              : Network::runRequestsOffGuiThread("Reading the project's settings...", nullptr, [this](Progress::Task* task) {
                                                    return Network::readProjectRecord(Filesystem::Url(settings.path.toStdString()), authProvider(), task);
                                                });
        // Folds two layers into one: an empty `read` means the request was cancelled, otherwise it
        // holds either the record or an error. Both failures then reach the user through the same
        // refusal text.
        Utils::Expected<QJsonObject> const record = read ? *read : Utils::Expected<QJsonObject>(Utils::makeUnexpected(std::string("cancelled")));
        QJsonObject const author = object.value("changed_by").toObject();
        // Prefers the display name and falls back to the plain name; with neither the text is
        // empty, and the notice does not mention a person.
        QString const changedBy = author.value("display_name").toString(author.value("name").toString());
        std::optional<std::string> const refusal = record ? adoptServerConfiguration(*record, changedBy)
                                                          : "its new configuration could not be read from the server (" + record.error() + ")";
        // A refusal is shown only when the event lists changed tags or layers. The event counts as
        // handled either way.
        if (refusal && anyChange(object))
            synchronizationLost.emitSignal(fmt::format("The project configuration has been changed on the server, and this window cannot follow it: {}.{}",
                                                       *refusal, unsavedWorkAdvice(*this)));
        return true;
    }
    if (kind == "10")
    {
        synchronizationLost.emitSignal("The project has been deleted on the server.");
        return true;
    }
    if (kind == "2" || kind == "3")
    {
        // Added and changed datasets carry the same kind of record and share this branch; they
        // differ in whether the descriptor must already exist. An addition of a known dataset and
        // a change of an unknown one are both rejected before anything is touched.
        bool const added = kind == "2";
        Log::info("", "{}", added ? "Dataset added event" : "Dataset changed event");
        int const id = object.value("id").toInt(0);
        DataDescriptor* const existing = findDescriptorIndexed(QString::number(id));
        if (added && existing)
        {
            Log::error("", "A dataset with that ID already exists: {}", id);
            return false;
        }
        if (!added && !existing)
        {
            Log::error("", "No known datasets with that ID: {}", id);
            return false;
        }
        // The record is read into a fresh descriptor first, so that a record that cannot be read leaves neither a
        // half-filled new descriptor nor a half-updated existing one.
        std::unique_ptr<DataDescriptor> filled = DataDescriptor::fromRemoteDesc(*this, QString::number(id));
        if (!filled)
        {
            Log::error("", "Could not create remote descriptor {}", id);
            return false;
        }
        // Copied now because configureFromRemote may overwrite it; the copy is compared afterwards
        // to decide whether the cached image is outdated.
        std::optional<DataSource> const previousSource = existing ? std::optional(existing->dataSource) : std::nullopt;
        try
        {
            // For a new dataset this fills the descriptor that will be kept. For an existing one
            // it is a rehearsal: if the record makes it throw, the live descriptor has not been
            // touched yet, and after a success the scratch one is simply discarded.
            filled->configureFromRemote(object);
            if (existing)
                existing->configureFromRemote(object);
        }
        catch (std::exception const& e)
        {
            Log::error("", "Error when update descriptor: {} (dataset {})", e.what(), id);
            return false;
        }
        if (existing)
        {
            // A cached copy of an image that the server no longer serves from this source must not be shown again.
            if (!(*previousSource == existing->dataSource))
                IO::removeFromLocalCache(existing->id.toStdString(), settings.path, IO::standardLocalCacheDir());
            // The descriptor object was updated in place, so pointers and references to it held
            // elsewhere stay valid.
            descriptorChanged.emitSignal(existing);
            return true;
        }
        // The look-up above made the index; it takes the new descriptor without a rebuild.
        m_descriptorIndex->add(descriptors.emplace_back(std::move(filled)).get());
        // Sent only once the descriptor is both in the list and in the index, so that listeners
        // can find it either way.
        descriptorsAdded.emitSignal();
        return true;
    }
    if (kind == "4")
    {
        Log::info("", "Dataset deleted event");
        // Here the data is the bare identifier and not an object. A dataset this window does not
        // know needs no removal, hence no error message.
        DataDescriptor* const found = lookUp(data.toInt(0), nullptr);
        if (!found)
            return false;
        auto const position = std::find_if(descriptors.begin(), descriptors.end(), [found](auto const& d) { return d.get() == found; });
        // Ownership moves to this local, which keeps the descriptor alive to the end of the
        // branch. The open dataset refers to it and the signal below hands it out, so destroying
        // it together with the list entry would leave both with a dangling reference.
        std::unique_ptr<DataDescriptor> const removed = std::move(*position);
        descriptors.erase(position);
        IO::removeFromLocalCache(removed->id.toStdString(), settings.path, IO::standardLocalCacheDir());
        // Compares addresses, not identifiers: the question is whether the open dataset refers to
        // this very object. It has to be dropped while `removed` still holds the descriptor.
        if (currentDataSet && &currentDataSet->descriptor == removed.get())
            dropDeletedCurrentDataSet();
        // Despite the signal's name the descriptor has already left the list; listeners can still
        // read the object, but must not keep the pointer, as it is destroyed on return.
        descriptorAboutToBeRemoved.emitSignal(removed.get());
        descriptorsRemoved.emitSignal();
        return true;
    }
    if (kind == "5")
    {
        Log::info("", "Dataset Thumbnail changed event");
        DataDescriptor* const found = lookUp(data.toInt(-1), "Invalid dataset id");
        if (!found)
            return false;
        thumbnailChanged.emitSignal(found);
        return true;
    }
    if (kind == "6" || kind == "9")
    {
        // Type 6 reports a label map and type 9 annotations. They share the look-up of dataset and
        // layer and part again once the record is found.
        bool const labelMap = kind == "6";
        if (labelMap)
            Log::info("", "Segmentation labelmap changed event");
        int const datasetId = object.value("dataset_id").toInt(-1);
        int const layerId = object.value("layer_id").toInt(-1);
        // The flag must really be a boolean: a missing one would read as false further down and
        // mark the layer as having data. Missing identifiers read as -1. Annotation events skip
        // this test and rely on the look-ups below to turn down unknown identifiers.
        if (labelMap && (!object.value("is_empty").isBool() || datasetId == -1 || layerId == -1))
        {
            Log::error("", "Invalid event data");
            return false;
        }
        DataDescriptor* const found = lookUp(datasetId, "Unknown dataset");
        if (!found)
            return false;
        QString const layer = QString::number(layerId);
        // The two record lists have different element types; the cast to their common base gives
        // both branches of the conditional one type.
        DataDescriptor::TypeSpecificData* const record = labelMap ? static_cast<DataDescriptor::TypeSpecificData*>(findLayerRecord(found->pixelwiseRecords, layer))
                                                                  : findLayerRecord(found->geometricRecords, layer);
        if (!record)
        {
            Log::error("", "Unknown layer {} of dataset {}", layerId, datasetId);
            return false;
        }
        if (!labelMap)
        {
            // Only whether there are any annotations is taken from the event, and no signal is
            // sent, unlike for label maps.
            record->setHasData(!object.value("annotations").toArray().isEmpty());
            return true;
        }
        // The event says whether the map is empty, the record whether there is data, hence the
        // negation.
        record->setHasData(!object.value("is_empty").toBool());
        labelMapChanged.emitSignal(found, layer);
        return true;
    }
    if (kind == "7" || kind == "8")
    {
        int const id = data.toInt(-1);
        if (id == -1)
        {
            Log::error("", "Invalid event data");
            return false;
        }
        DataDescriptor* const found = lookUp(id, "Unknown dataset");
        if (!found)
            return false;
        // This program's own locks come back as events too.
        if (found->lockHeldHere)
            return true;
        // Type 7 reports that a lock was taken. The event carries only the dataset identifier and
        // not the holder, so the holder has to be refreshed separately.
        if (kind == "7")
        {
            found->refreshLockHolder();
            return true;
        }
        // Type 8 reports that the lock was given up, so there is no holder to ask for.
        found->setLockHolder(std::nullopt);
        // Whoever waited with the dataset open may edit it now.
        if (currentDataSet && &currentDataSet->descriptor == found && !readOnly && !found->readOnly)
            currentDataSet->tryToLock();
        return true;
    }
    if (kind == "12")
    {
        // A missing identifier reads as -1 and is ruled out explicitly, so that it cannot match a
        // user who is not known either. Events about other members or other projects need nothing
        // here and still count as handled.
        int const userId = object.value("user_id").toInt(-1);
        if (object.value("project_id").toInt(-1) == projectId() && userId != -1 && userId == permissions.userId)
            readRightsAgain();
        return true;
    }

    // The counter has already moved past this event, so it will not be tried again; whatever it
    // changed is missing here, which is why the user is told that the data is out of step.
    Log::warn("", "Received unknown event with ID {}", kind.toStdString());
    Log::warn("", "{}", QJsonDocument(event).toJson(QJsonDocument::Indented).toStdString());
    synchronizationLost.emitSignal("An unhandled event has occured, and the data shown is no longer synchronized to the server.");
    return false;
}

// Starts reading this user's rights and returns without waiting; takeRightsReadAgain gets the
// answer, be it the rights or an error.
void Project::readRightsAgain()
{
    // Created on first need and kept for later reads.
    if (!m_backgroundReads)
        m_backgroundReads = std::make_unique<Network::QueuedRequests>();
    // The request works on its own copies of the address and the provider handle instead of going
    // through `this`, so it does not read the project's members while it runs. Only the handler of
    // the answer touches the project.
    m_backgroundReads->send(
        [url = Filesystem::Url(settings.path.toStdString()), provider = m_authorizationProvider](Progress::Task* task) {
            return Network::getProjectPermissions(url, *provider, task);
        },
        [this](Utils::Expected<Network::ProjectPermissions, Network::HttpError> const& now) { takeRightsReadAgain(now); });
}

void Project::takeRightsReadAgain(Utils::Expected<Network::ProjectPermissions, Network::HttpError> const& now)
{
    // These three are taken before the permissions are replaced below, because the closing remarks
    // depend on what the user could do until now.
    DataSet const* const shown = currentDataSet.get();
    bool const unsavedEdits = shown && shown->hasUnsavedLayerEdits();
    bool const couldAnnotate = permissions.canAnnotate;
    std::string message;
    if (!now)
    {
        // Only 403 and 404 are taken as the end of the membership. With any other failure, such as
        // 500 or no answer at all (0), the former rights stay in force and the message merely says
        // that they could not be read.
        int const status = int(now.error().status());
        message = status == 403 || status == 404
                      ? "You are no longer a member of this project on the server: you can neither see its changes nor save in it."
                      : fmt::format("Your rights in this project changed on the server, but they could not be read again ({}).",
                                    status == 0 ? std::string("the server did not answer") : fmt::format("HTTP status {}", status));
        if (status == 403 || status == 404)
        {
            // The user identifier is carried over because applyRemoteEvent compares it with that
            // of a rights event; without it, rights given back later would not be recognised as
            // this user's.
            int const user = permissions.userId;
            permissions = Network::ProjectPermissions::noRights();
            permissions.userId = user;
        }
    }
    else
    {
        // The text needs old and new rights side by side, so it is made before the assignment.
        message = rightsChangeText(permissions, *now);
        permissions = *now;
    }
    // Looks at the rights as they are now, not at whether they just changed, so the advice is also
    // given when the right was missing before. `unsavedEdits` implies that `shown` is not null.
    if (unsavedEdits && !permissions.canAnnotate)
        message += fmt::format(" Your unsaved changes to \"{}\" stay on screen but cannot be saved in the project: Save offers to export them to a "
                               "file, which someone with the right to annotate can import.",
                               shown->descriptor.name.toStdString());
    else if (permissions.canAnnotate && !couldAnnotate)
    {
        // A project opened without the right has no editing tools: only opening it again brings them.
        if (readOnly)
            message += " The project was opened read-only: open it again to annotate.";
        else if (unsavedEdits)
            message += fmt::format(" Your unsaved changes to \"{}\" are saved in the project again, with the next save.", shown->descriptor.name.toStdString());
    }
    // Both signals go out after every answer, including a failed one, and only when the
    // permissions have their final value: the first for whatever depends on the rights, the second
    // with the text for the user.
    Log::info("", "{}", message);
    permissionsChanged.emitSignal();
    rightsChanged.emitSignal(message);
}

// Takes away every right at once without asking the server. Only permissionsChanged is sent, with
// no message.
void Project::loseAccess()
{
    // With no right left there is nothing to take, so repeated calls do not send the signal again.
    if (!permissions.canAnnotate && !permissions.canEditData && !permissions.canAddData && !permissions.canDeleteData && !permissions.canEditConfig &&
        !permissions.canDelete)
        return;
    // Kept for the same reason as in takeRightsReadAgain: a later rights event is matched by this
    // identifier.
    int const user = permissions.userId;
    permissions = Network::ProjectPermissions::noRights();
    permissions.userId = user;
    permissionsChanged.emitSignal();
}

// Fetches the events after the last applied one and applies them in turn. Nothing is returned for
// a project that is not remote or when the query did not succeed; 0 means that it succeeded but no
// event was applied.
std::optional<int> Project::queryAndApplyNewerEvents()
{
    if (type != Remote)
        return std::nullopt;
    auto const answered = Network::runRequestsOffGuiThread("Catching up with the server...", nullptr, [this](Progress::Task* task) {
        return Network::queryProjectEvents(Filesystem::Url(settings.path.toStdString()), latestEventTimestamp, false, authProvider(), task);
    });
    // The outer optional is empty when the request did not run to its end, the inner result holds
    // an error when the query itself failed; both are tested before the events are read.
    if (!answered)
        return std::nullopt;
    auto const& events = *answered;
    if (!events)
        return std::nullopt;
    int applied = 0;
    // An event that cannot be applied does not stop the loop. Starting from 10 with events 11, 12
    // and 13, a malformed 12 still advances the counter, so 13 is applied and the result is 2.
    for (Network::RemoteEvent const& event : *events)
        applied += applyRemoteEvent(event.timestamp, event.event) ? 1 : 0;
    return applied;
}

// Lets go of the open dataset after the server deleted it, offering to keep unsaved edits in a
// file first. A dataset must be open, and its descriptor must still be alive, as it is read for
// the message; applyRemoteEvent holds on to it during the call.
void Project::dropDeletedCurrentDataSet()
{
    bool const edits = currentDataSet->isEditable() && currentDataSet->hasUnsavedLayerEdits();
    std::string message = fmt::format("The dataset \"{}\" has been deleted on the server.", currentDataSet->descriptor.name.toStdString());
    if (edits)
        message += " Its unsaved changes can still be kept in a local file.";
    // Without a callback nobody can be asked for a file, so the message is only announced and the
    // dataset dropped.
    if (!m_deletedDataSetCallback)
        synchronizationLost.emitSignal(message);
    else
        for (;;)
        {
            // The loop ends when there are no edits to keep, when the callback names no file, or
            // when the file was written. Only a failed write goes round again, so edits are not
            // lost to a full disk without another question.
            std::optional<std::string> const keepIn = m_deletedDataSetCallback(message, edits);
            if (!edits || !keepIn || currentDataSet->saveLayersToOmbrelixFile(*keepIn))
                break;
            message = fmt::format("The changes could not be written to {}. Choose another file, or let them go.", *keepIn);
        }
    // Comes last because saving above still needs the dataset.
    dropCurrentDataSet();
}

}    // namespace Ombrelix
