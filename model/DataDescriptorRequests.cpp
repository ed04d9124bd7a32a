#include "model/DataDescriptor.h"

#include "model/DataSet.h"
#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/DatasetEndpoints.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"

#include <QJsonArray>
#include <QJsonObject>

#include <fmt/format.h>

#include <optional>

namespace Ombrelix {

namespace {

bool isRemote(DataDescriptor const& descriptor)
{
    return descriptor.project.type == Project::Remote;
}

Filesystem::Url projectUrlOf(DataDescriptor const& descriptor)
{
    return Filesystem::Url(descriptor.project.settings.path.toStdString());
}

/// Sends the changed field of a server dataset off the GUI thread; the record itself follows the server's dataset
/// event. Why it was not sent when it was not.
Utils::Expected<void> sendChangeOffGuiThread(DataDescriptor const& descriptor, QJsonObject const& body)
{
    auto const sent = Network::runRequestsOffGuiThread("Saving the change of the dataset...", nullptr, [&](Progress::Task* task) {
        return Network::updateDatasetMetaData(projectUrlOf(descriptor), descriptor.id, body, descriptor.project.authProvider(), task);
    });
    if (!sent)
        return Utils::makeUnexpected(std::string("cancelled"));
    return *sent;
}

/// Sends the changed field; a change the server did not take is logged as `failure` and told, and what shows the
/// record shows it again as it was.
bool sendChange(DataDescriptor& descriptor, QJsonObject const& body, char const* failure, std::string const& what)
{
    Utils::Expected<void> const sent = sendChangeOffGuiThread(descriptor, body);
    if (sent)
        return true;
    Log::error("", "{}", failure);
    descriptor.project.datasetChangeFailed.emitSignal(
        fmt::format("{} of the dataset \"{}\" was not changed: {}.", what, descriptor.name.toStdString(), sent.error()));
    descriptor.project.descriptorChanged.emitSignal(&descriptor);
    return false;
}

/// The common form of a request: nothing to do for an unchanged value, the server's answer in a remote project, and
/// otherwise the value stored and announced.
template <class T>
bool requestChange(DataDescriptor& descriptor, T& field, T const& value, QJsonObject const& body, char const* failure, std::string const& what)
{
    if (field == value)
        return true;
    if (isRemote(descriptor))
        return sendChange(descriptor, body, failure, what);
    field = value;
    descriptor.project.descriptorChanged.emitSignal(&descriptor);
    return true;
}

bool sameTagValue(TagType::Kind kind, TagValue a, TagValue b)
{
    switch (kind)
    {
    case TagType::Bool:
        return a.boolValue == b.boolValue;
    case TagType::Enum:
        return a.enumIndex == b.enumIndex;
    case TagType::Float:
        return a.floatValue == b.floatValue;
    }
    return false;
}

/// A value as the server's tag records carry it: enum tags by the name of the choice.
QJsonValue serverTagValue(TagType const& tag, TagValue value)
{
    switch (tag.kind)
    {
    case TagType::Bool:
        return value.boolValue;
    case TagType::Enum:
        return tag.enumValues[value.enumIndex].name;
    case TagType::Float:
        return double(value.floatValue);
    }
    return {};
}

/// A tag value as the user reads it in a message.
std::string valueText(QJsonValue const& value)
{
    if (value.isBool())
        return value.toBool() ? "\"yes\"" : "\"no\"";
    if (value.isDouble())
        return fmt::format("{}", value.toDouble());
    return "\"" + value.toString().toStdString() + "\"";
}

}    // namespace

bool DataDescriptor::requestNameChange(QString const& newName)
{
    if (newName.isEmpty())
        return false;
    if (!requestChange(*this, name, newName, {{"name", newName}}, "Could not update dataset 'name'", "The name"))
        return false;
    // Only the image of this dataset carries its name: another loaded dataset keeps its own.
    DataSet* const current = project.currentDataSet.get();
    if (!isRemote(*this) && current && &current->descriptor == this && current->image)
        current->image->setName(newName.toStdString());
    return true;
}

bool DataDescriptor::requestCommentsChange(QString const& newComments)
{
    return requestChange(*this, comments, newComments, {{"comments", newComments}}, "Could not update dataset 'comment'", "The comment");
}

bool DataDescriptor::requestTagChange(std::size_t tagIndex, TagValue value)
{
    std::vector<TagType> const& tags = project.tagSystem().tagTypes();
    if (tagIndex >= tags.size() || tags[tagIndex].locked)
        return false;
    TagType const& tag = tags[tagIndex];
    if (!isRemote(*this))
    {
        if (!tagValues.setTag(tagIndex, value))
            return false;
        project.descriptorChanged.emitSignal(this);
        return true;
    }
    if (tag.kind == TagType::Enum && value.enumIndex >= tag.enumValues.size())
        return false;
    if (sameTagValue(tag.kind, tagValues.getTag(tagIndex), value))
        return true;
    QJsonValue const wanted = serverTagValue(tag, value);
    Utils::Expected<void> const sent = sendChangeOffGuiThread(*this, {{"tags", QJsonArray{QJsonObject{{"id", tag.id}, {"name", tag.name}, {"value", wanted}}}}});
    if (sent)
        return true;
    return tagChangeNotSent(tagIndex, wanted, sent.error());
}

bool DataDescriptor::tagChangeNotSent(std::size_t tagIndex, QJsonValue const& wanted, std::string const& reason)
{
    TagType const& tag = project.tagSystem().tagTypes()[tagIndex];
    // The server may have stored the change although its answer was lost: what it holds now is what to show.
    auto const record = Network::runRequestsOffGuiThread("Reading the dataset again...", nullptr, [this](Progress::Task* task) {
        return Network::readDatasetRecord(projectUrlOf(*this), id, project.authProvider(), task);
    });
    std::optional<QJsonValue> held;
    if (record && *record)
        for (QJsonValue const entry : (*record)->value("tags").toArray())
        {
            QJsonValue const tagId = entry.toObject().value("id");
            if ((tagId.isString() ? tagId.toString() : QString::number(tagId.toInt(-1))) == tag.id)
                held = entry.toObject().value("value");
        }
    if (held && *held == wanted)
    {
        Log::info("", "The answer to the change of tag '{}' was lost, but the server holds the new value", tag.name.toStdString());
        tagValues.configureFromRemote((*record)->value("tags").toArray());
        project.descriptorChanged.emitSignal(this);
        return true;
    }
    Log::error("", "Could not update dataset 'tags'");
    std::string message =
        fmt::format("The tag \"{}\" of the dataset \"{}\" was not changed to {}: {}.", tag.name.toStdString(), name.toStdString(), valueText(wanted), reason);
    if (held)
    {
        tagValues.configureFromRemote((*record)->value("tags").toArray());
        message += fmt::format(" The server holds {}, which is shown.", valueText(*held));
    }
    else
        message += fmt::format(" What the server holds could not be read either ({}): the value last read from it is shown. Open the dataset "
                               "again once the server answers to see what it holds.",
                               !record ? std::string("cancelled") : !*record ? record->error() : std::string("the record lacks the tag"));
    project.datasetChangeFailed.emitSignal(message);
    project.descriptorChanged.emitSignal(this);
    return false;
}

bool DataDescriptor::requestGroupingChange(std::vector<std::string> const& grouping)
{
    QJsonArray levels;
    for (std::string const& level : grouping)
        levels.append(QString::fromStdString(level));
    // Only the grouping is sent: the server keeps the rest of the dataset's metadata as it has it.
    return requestChange(*this, imageMetadata.grouping, grouping, {{"meta_data", QJsonObject{{"grouping", levels}}}},
                         "Could not update dataset 'grouping' metadata", "The grouping");
}

bool DataDescriptor::requestReadOnlyChange(bool newReadOnly)
{
    return requestChange(*this, readOnly, newReadOnly, {{"readonly", newReadOnly}}, "Could not update dataset 'readonly'",
                         "The read-only flag");
}

}    // namespace Ombrelix
