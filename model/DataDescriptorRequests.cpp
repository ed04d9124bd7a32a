#include "model/DataDescriptor.h"

#include "model/DataSet.h"
#include "model/Project.h"
#include "network/DatasetEndpoints.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Ombrelix {

namespace {

bool isRemote(DataDescriptor const& descriptor)
{
    return descriptor.project.type == Project::Remote;
}

/// Sends the changed field of a server dataset; the record itself follows the server's dataset event.
bool sendChange(DataDescriptor const& descriptor, QJsonObject const& body, char const* failure)
{
    Filesystem::Url const projectUrl(descriptor.project.settings.path.toStdString());
    bool const accepted = Network::updateDatasetMetaData(projectUrl, descriptor.id, body, descriptor.project.authProvider());
    if (!accepted)
        Log::error("", "{}", failure);
    return accepted;
}

/// The common form of a request: nothing to do for an unchanged value, the server's answer in a remote project, and
/// otherwise the value stored and announced.
template <class T>
bool requestChange(DataDescriptor& descriptor, T& field, T const& value, QJsonObject const& body, char const* failure)
{
    if (field == value)
        return true;
    if (isRemote(descriptor))
        return sendChange(descriptor, body, failure);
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

}    // namespace

bool DataDescriptor::requestNameChange(QString const& newName)
{
    if (newName.isEmpty())
        return false;
    if (!requestChange(*this, name, newName, {{"name", newName}}, "Could not update dataset 'name'"))
        return false;
    // Only the image of this dataset carries its name: another loaded dataset keeps its own.
    DataSet* const current = project.currentDataSet.get();
    if (!isRemote(*this) && current && &current->descriptor == this && current->image)
        current->image->setName(newName.toStdString());
    return true;
}

bool DataDescriptor::requestCommentsChange(QString const& newComments)
{
    return requestChange(*this, comments, newComments, {{"comments", newComments}}, "Could not update dataset 'comment'");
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
    QJsonObject const element{{"id", tag.id}, {"name", tag.name}, {"value", serverTagValue(tag, value)}};
    return sendChange(*this, {{"tags", QJsonArray{element}}}, "Could not update dataset 'tags'");
}

bool DataDescriptor::requestGroupingChange(std::vector<std::string> const& grouping)
{
    QJsonArray levels;
    for (std::string const& level : grouping)
        levels.append(QString::fromStdString(level));
    // Only the grouping is sent: the server keeps the rest of the dataset's metadata as it has it.
    return requestChange(*this, imageMetadata.grouping, grouping, {{"meta_data", QJsonObject{{"grouping", levels}}}},
                         "Could not update dataset 'grouping' metadata");
}

bool DataDescriptor::requestReadOnlyChange(bool newReadOnly)
{
    return requestChange(*this, readOnly, newReadOnly, {{"readonly", newReadOnly}}, "Could not update dataset 'readonly'");
}

}    // namespace Ombrelix
