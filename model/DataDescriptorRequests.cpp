#include "model/DataDescriptor.h"

#include "model/DataSet.h"
#include "model/Project.h"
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

/// Sends the changed field; a change the server did not take is logged as `failure` and told, and what shows the
/// record shows it again as it was. The record itself follows the server's dataset event.
bool sendChange(DataDescriptor& descriptor, QJsonObject const& body, char const* failure, std::string const& what)
{
    Network::WriteResult const sent = Network::updateDatasetMetaData(projectUrlOf(descriptor), descriptor.id, body, descriptor.project.authProvider());
    if (sent.applied())
        return true;
    Log::error("", "{}", failure);
    // What shows the record shows it as it is before the box tells why.
    descriptor.project.descriptorChanged.emitSignal(&descriptor);
    descriptor.project.datasetChangeFailed.emitSignal(
        fmt::format("{} of the dataset \"{}\" was not changed: {}.", what, descriptor.name.toStdString(), sent.failureText()));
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
    QJsonObject held;
    Network::WriteResult const sent = Network::updateDatasetMetaData(
        projectUrlOf(*this), id, {{"tags", QJsonArray{QJsonObject{{"id", tag.id}, {"name", tag.name}, {"value", wanted}}}}}, project.authProvider(),
        nullptr, &held);
    // A record read back after a lost answer is what the server holds now: the panels show it.
    if (!held.isEmpty())
        tagValues.configureFromRemote(held.value("tags").toArray());
    if (sent.applied())
    {
        if (!held.isEmpty())
            project.descriptorChanged.emitSignal(this);
        return true;
    }
    Log::error("", "Could not update dataset 'tags'");
    std::string message = fmt::format("The tag \"{}\" of the dataset \"{}\" was not changed to {}: {}.", tag.name.toStdString(), name.toStdString(),
                                      valueText(wanted), sent.failureText());
    for (QJsonValue const entry : held.value("tags").toArray())
        if (QJsonValue const tagId = entry.toObject().value("id"); (tagId.isString() ? tagId.toString() : QString::number(tagId.toInt(-1))) == tag.id)
            message += fmt::format(" The server holds {}, which is shown.", valueText(entry.toObject().value("value")));
    project.descriptorChanged.emitSignal(this);
    project.datasetChangeFailed.emitSignal(message);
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
