/*
 * Keeps one dataset's tag values in step with the tag list of the system they are bound to,
 * matching value and tag by index. The typed setters and getters go through one general `setTag`
 * and `getTag`, which check index and kind against the system's current list. Loading from a
 * project group or a server array first builds a complete new vector, starting from the system's
 * defaults, and hands it to `setValues`, so an exception on the way leaves the held values as they
 * were. Saving and loading name values by tag identifier, not by position.
 */
#include "model/TagValues.h"

#include "model/Identifiers.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstring>
#include <algorithm>
#include <stdexcept>

namespace Ombrelix {

namespace {

/// Bools are read by the lowest bit of their first byte.
bool lowestBit(TagValue value)
{
    // Copying the byte out avoids reading the `bool` member, which is undefined when its byte is
    // neither 0 nor 1. A first byte of 2 gives false, 3 gives true.
    unsigned char firstByte = 0;
    std::memcpy(&firstByte, &value, 1);
    return (firstByte & 1) != 0;
}

bool choiceInRange(TagType const& tag, TagValue value)
{
    // Bool and float values pass whatever their bits are. An enum tag with two choices accepts 0
    // and 1 and refuses 2.
    return tag.kind != TagType::Enum || value.enumIndex < tag.enumValues.size();
}

TagValue remoteValue(TagType const& tag, QJsonObject const& object)
{
    // A missing "value" key gives an undefined JSON value, which fails the type check of whichever
    // kind applies and so throws.
    QJsonValue const value = object[QLatin1String("value")];
    switch (tag.kind)
    {
    case TagType::Bool:
        if (!value.isBool())
            throw std::runtime_error("Invalid tag value: expected boolean");
        return TagValue::fromBool(value.toBool());
    case TagType::Enum:
    {
        if (!value.isString())
            throw std::runtime_error("Invalid tag value: expected string");
        QString const name = value.toString();
        // The server names a choice by its text, so the index comes from an exact, case-sensitive
        // match: with choices "low" and "high", "high" becomes 1.
        for (std::size_t k = 0; k < tag.enumValues.size(); ++k)
            if (tag.enumValues[k].name == name)
                return TagValue::fromEnum(k);
        throw std::runtime_error("Invalid tag value: enum value does not exist");
    }
    case TagType::Float:
        // JSON has one number type, so whole numbers such as 3 pass too.
        if (!value.isDouble())
            throw std::runtime_error("Invalid tag value: expected float");
        return TagValue::fromFloat(static_cast<float>(value.toDouble()));
    }
    return {};
}

}    // namespace

// The system is held by reference and must outlive this object.
TagValues::TagValues(TagSystem const& system) : m_system(system), m_values(system.defaultTagValues()) {}

TagType TagValues::type(std::size_t i) const
{
    if (i < m_values.size() && i < m_system.tagTypes().size())
        return m_system.tagTypes()[i];
    return TagType();
}

bool TagValues::setTag(std::size_t i, TagValue value, std::optional<TagType::Kind> kind)
{
    std::vector<TagType> const& tags = m_system.tagTypes();
    // The order matters: the index is checked against both lists before `tags[i]` is read for the
    // kind and the choices.
    if (i >= m_values.size() || i >= tags.size() || (kind && *kind != tags[i].kind) || !choiceInRange(tags[i], value))
        return false;
    m_values[i] = value;
    return true;
}

bool TagValues::setTag(std::size_t i, TagValue value)
{
    return setTag(i, value, std::nullopt);
}

bool TagValues::setBool(std::size_t i, bool value)
{
    return setTag(i, TagValue::fromBool(value), TagType::Bool);
}

bool TagValues::setEnum(std::size_t i, std::size_t choice)
{
    return setTag(i, TagValue::fromEnum(choice), TagType::Enum);
}

bool TagValues::setFloat(std::size_t i, float value)
{
    return setTag(i, TagValue::fromFloat(value), TagType::Float);
}

TagValue TagValues::getTag(std::size_t i, bool* ok, std::optional<TagType::Kind> kind) const
{
    std::vector<TagType> const& tags = m_system.tagTypes();
    // Without a kind only the stored values bound the index, so they stay readable while the
    // system's list has already changed. With a kind, the tag must exist and match as well.
    bool const valid = i < m_values.size() && (!kind || (i < tags.size() && tags[i].kind == *kind));
    if (ok)
        *ok = valid;
    return valid ? m_values[i] : TagValue{};
}

TagValue TagValues::getTag(std::size_t i, bool* ok) const
{
    return getTag(i, ok, std::nullopt);
}

bool TagValues::getBool(std::size_t i, bool* ok) const
{
    return lowestBit(getTag(i, ok, TagType::Bool));
}

std::size_t TagValues::getEnum(std::size_t i, bool* ok) const
{
    // A failed read gives 0, which is also the first choice; only `ok` tells them apart.
    return std::size_t(getTag(i, ok, TagType::Enum).enumIndex);
}

QString TagValues::getEnumName(std::size_t i, bool* ok) const
{
    bool isEnum = false;
    std::size_t const choice = getEnum(i, &isEnum);
    // `isEnum` is true only if tag i exists, so it guards the indexing after it. The choice is
    // compared again because the system's list may have been replaced since the value was stored.
    bool const valid = isEnum && choice < m_system.tagTypes()[i].enumValues.size();
    if (ok)
        *ok = valid;
    return valid ? m_system.tagTypes()[i].enumValues[choice].name : QString();
}

float TagValues::getFloat(std::size_t i, bool* ok) const
{
    return getTag(i, ok, TagType::Float).floatValue;
}

bool TagValues::setValues(std::vector<TagValue> values)
{
    std::vector<TagType> const& tags = m_system.tagTypes();
    if (values.size() != tags.size())
    {
        Log::error("", "Number of values is does not match number of tags");
        return false;
    }
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (!choiceInRange(tags[i], values[i]))
        {
            Log::error("", "Enum value is out-of-bound");
            return false;
        }
    // Reached only after every value has passed, so a refused vector changes nothing.
    m_values = std::move(values);
    return true;
}

bool TagValues::areValuesDefault() const
{
    std::vector<TagType> const& tags = m_system.tagTypes();
    for (std::size_t i = 0; i < tags.size() && i < m_values.size(); ++i)
    {
        TagValue const value = m_values[i];
        // Each value is judged by its typed reading, not by its raw bytes: a float of -0.0 counts
        // as default.
        bool const isDefault = tags[i].kind == TagType::Bool   ? !lowestBit(value)
                               : tags[i].kind == TagType::Enum ? value.enumIndex == 0
                                                               : value.floatValue == 0.0f;
        if (!isDefault)
            return false;
    }
    return true;
}

bool TagValues::operator==(TagValues const& other) const
{
    if (m_values.size() != other.m_values.size())
        return false;
    std::vector<TagType> const& tags = m_system.tagTypes();
    for (std::size_t i = 0; i < tags.size(); ++i)
    {
        bool equal = true;
        // Comparing through the getters ignores bits that the kind does not use. Floats follow
        // `==`: 0.0 equals -0.0, and a NaN makes two sets differ, even a set compared with itself.
        switch (tags[i].kind)
        {
        case TagType::Bool:
            equal = getBool(i) == other.getBool(i);
            break;
        case TagType::Enum:
            equal = getEnum(i) == other.getEnum(i);
            break;
        case TagType::Float:
            equal = getFloat(i) == other.getFloat(i);
            break;
        }
        if (!equal)
            return false;
    }
    return true;
}

void TagValues::configure(Properties const* group)
{
    if (!group)
        return;
    std::vector<TagType> const& tags = m_system.tagTypes();
    std::vector<TagValue> values = m_system.defaultTagValues();
    for (std::size_t i = 0; i < tags.size(); ++i)
    {
        std::string const key = tags[i].id.toStdString();
        switch (tags[i].kind)
        {
        case TagType::Bool:
        {
            bool flag = false;
            group->param(key, flag);
            values[i] = TagValue::fromBool(flag);
            break;
        }
        case TagType::Enum:
        {
            std::uint64_t choice = 0;
            group->param(key, choice);
            // Throwing here, before `setValues`, reports a bad index to the caller and keeps the
            // old values.
            if (choice >= tags[i].enumValues.size())
                throw std::runtime_error("Enum value is out-of-bound");
            values[i] = TagValue::fromEnum(choice);
            break;
        }
        case TagType::Float:
        {
            float number = 0.0f;
            group->param(key, number);
            values[i] = TagValue::fromFloat(number);
            break;
        }
        }
    }
    setValues(std::move(values));
}

void TagValues::configuration(Properties* group) const
{
    if (!group)
        return;
    std::vector<TagType> const& tags = m_system.tagTypes();
    // Bounded by both lists, as their lengths can differ until the values are rewritten after a
    // change of the tag list.
    for (std::size_t i = 0; i < tags.size() && i < m_values.size(); ++i)
    {
        std::string const key = tags[i].id.toStdString();
        switch (tags[i].kind)
        {
        case TagType::Bool:
            group->setParam(key, getBool(i));
            break;
        case TagType::Enum:
            group->setParam(key, std::uint64_t(m_values[i].enumIndex));
            break;
        case TagType::Float:
            group->setParam(key, getFloat(i));
            break;
        }
    }
}

void TagValues::configureFromRemote(QJsonArray const& tags)
{
    // A handful of tags per dataset: a list searched from its end, where a repeated id takes the last value.
    std::vector<std::pair<QString, QJsonObject>> byId;
    byId.reserve(std::size_t(tags.size()));
    for (QJsonValue const& element : tags)
    {
        if (!element.isObject())
            throw std::runtime_error("Invalid tag value (not an object)");
        QJsonObject const object = element.toObject();
        QJsonValue const id = object[QLatin1String("id")];
        // The server sends identifiers as numbers, while tags hold them as text; the conversion
        // below makes the two comparable.
        if (!id.isDouble())
            throw std::runtime_error("Invalid tag value (missing id)");
        byId.emplace_back(jsonIdentifierText(id), object);
    }

    std::vector<TagType> const& types = m_system.tagTypes();
    std::vector<TagValue> values = m_system.defaultTagValues();
    for (std::size_t i = 0; i < types.size(); ++i)
    {
        // Searching backwards finds the last entry first: if id 7 is sent twice, the second object
        // is used. Entries whose id belongs to no tag are never looked up and so are ignored.
        auto found = std::find_if(byId.rbegin(), byId.rend(), [&](auto const& entry) { return entry.first == types[i].id; });
        // Every tag of the system must be present in the array; none falls back to its default.
        if (found == byId.rend())
            throw std::runtime_error("Missing tag with id " + types[i].id.toStdString());
        values[i] = remoteValue(types[i], found->second);
    }
    setValues(std::move(values));
}

}    // namespace Ombrelix
