#include "model/TagSystem.h"

#include "model/Identifiers.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "utils/Utils.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace Ombrelix {

namespace {

bool checkConsistency(std::vector<TagType> const& tags)
{
    std::set<QString> ids{QString()};
    for (TagType const& tag : tags)
    {
        if ((tag.kind == TagType::Enum) == tag.enumValues.empty())
            return false;
        if (!ids.insert(tag.id).second)
            return false;
        for (TagType::EnumValue const& choice : tag.enumValues)
            if (!ids.insert(choice.id).second)
                return false;
    }
    return true;
}

char const* kindWord(TagType::Kind kind)
{
    switch (kind)
    {
    case TagType::Bool:
        return "bool";
    case TagType::Enum:
        return "enum";
    case TagType::Float:
        return "float";
    }
    return "";
}

TagType::Kind kindFromWord(std::string const& word)
{
    for (TagType::Kind kind : {TagType::Bool, TagType::Enum, TagType::Float})
        if (word == kindWord(kind))
            return kind;
    throw std::runtime_error("Invalid tag type");
}

/// The server numbers kinds bool 0, float 1, enum 2.
TagType::Kind kindFromServer(int number)
{
    switch (number)
    {
    case 0:
        return TagType::Bool;
    case 1:
        return TagType::Float;
    case 2:
        return TagType::Enum;
    }
    throw std::runtime_error("Invalid tag type");
}

TagType readTag(Properties const& group)
{
    TagType tag;
    Utils::paramToQString(group, "name", tag.name);
    Utils::paramToQString(group, "id", tag.id);
    QString colorName;
    if (Utils::paramToQString(group, "color", colorName))
        tag.color.setNamedColor(colorName);
    group.param("locked", tag.locked);
    std::string word;
    group.param("kind", word);
    tag.kind = kindFromWord(word);
    for (Properties const* choiceGroup : group.subProperties())
    {
        if (choiceGroup->name() != "enumValue")
            continue;
        TagType::EnumValue choice;
        Utils::paramToQString(*choiceGroup, "name", choice.name);
        Utils::paramToQString(*choiceGroup, "id", choice.id);
        tag.enumValues.push_back(std::move(choice));
    }
    return tag;
}

void writeTag(TagType const& tag, Properties& group)
{
    group.setParam("name", tag.name.toStdString());
    group.setParam("id", tag.id.toStdString());
    group.setParam("color", tag.color.name().toStdString());
    group.setParam("locked", tag.locked);
    group.setParam("kind", kindWord(tag.kind));
    for (TagType::EnumValue const& choice : tag.enumValues)
    {
        Properties* choiceGroup = group.addSubProperties("enumValue");
        choiceGroup->setParam("name", choice.name.toStdString());
        choiceGroup->setParam("id", choice.id.toStdString());
    }
}

TagType readServerTag(QJsonValue const& element)
{
    if (!element.isObject())
        throw std::runtime_error("Invalid tag type");
    QJsonObject const object = element.toObject();
    if (!object["name"].isString() || !object["color"].isString() || !object["type_"].isDouble() || !object["values"].isArray() ||
        !object["id"].isDouble())
        throw std::runtime_error("Missing tag type details");

    TagType tag;
    tag.name = object["name"].toString();
    tag.color.setNamedColor(object["color"].toString());
    tag.locked = object["readonly"].toBool(false);
    tag.id = jsonIdentifierText(object["id"]);
    tag.kind = kindFromServer(object["type_"].toInt(-1));
    if (tag.kind != TagType::Enum)
        return tag;
    for (QJsonValue const& value : object["values"].toArray())
    {
        QString const name = value.toString();
        if (name.isEmpty())
            throw std::runtime_error("Invalid empty tag value");
        tag.appendNewEnumValue(name);
    }
    if (tag.enumValues.empty())
        throw std::runtime_error("Missing possible values in enum tag");
    return tag;
}

/// A value laid out byte by byte, the meaningful member first and the rest zero.
TagValue fromBytes(unsigned char const (&bytes)[sizeof(TagValue)])
{
    TagValue value;
    std::memcpy(&value.enumIndex, bytes, sizeof bytes);
    return value;
}

/// How the value of one tag of a new list is obtained from a dataset's values in the old layout.
struct ValueRule
{
    enum Kind
    {
        Default,
        Keep,
        Remap
    };
    Kind kind = Default;
    std::size_t oldIndex = 0;
    /// Remap: for each old choice, the index of the choice with the same identifier in the new tag, or 0.
    std::vector<std::uint64_t> choiceTable;
};

TagValue applyRule(ValueRule const& rule, std::vector<TagValue> const& oldValues, TagValue fallback)
{
    if (rule.kind == ValueRule::Default || rule.oldIndex >= oldValues.size())
        return fallback;
    TagValue const old = oldValues[rule.oldIndex];
    if (rule.kind == ValueRule::Keep)
        return old;
    // An index outside the old choices cannot come from consistent values; it gets the first choice.
    return TagValue::fromEnum(old.enumIndex < rule.choiceTable.size() ? rule.choiceTable[old.enumIndex] : 0);
}

}    // namespace

TagValue TagValue::fromBool(bool value)
{
    unsigned char bytes[sizeof(TagValue)] = {};
    bytes[0] = value ? 1 : 0;
    return fromBytes(bytes);
}

TagValue TagValue::fromEnum(std::uint64_t index)
{
    TagValue result;
    result.enumIndex = index;
    return result;
}

TagValue TagValue::fromFloat(float value)
{
    unsigned char bytes[sizeof(TagValue)] = {};
    std::memcpy(bytes, &value, sizeof value);
    return fromBytes(bytes);
}

TagType::TagType() : id(Utils::generateUniqueID()) {}

bool TagType::operator==(TagType const& other) const
{
    return name == other.name && id == other.id && color == other.color && kind == other.kind && enumValues == other.enumValues &&
           locked == other.locked;
}

void TagType::appendNewEnumValue(QString choiceName)
{
    if (kind == Enum)
        enumValues.push_back({std::move(choiceName), Utils::generateUniqueID()});
}

std::optional<std::size_t> TagSystem::tagIndexById(QString const& id) const
{
    auto it = std::find_if(m_tagTypes.begin(), m_tagTypes.end(), [&](TagType const& tag) { return tag.id == id; });
    if (it == m_tagTypes.end())
        return std::nullopt;
    return std::size_t(it - m_tagTypes.begin());
}

std::optional<std::size_t> TagSystem::tagIndexByName(QString const& name) const
{
    auto it = std::find_if(m_tagTypes.begin(), m_tagTypes.end(), [&](TagType const& tag) { return tag.name == name; });
    if (it == m_tagTypes.end())
        return std::nullopt;
    return std::size_t(it - m_tagTypes.begin());
}

std::vector<TagValue> TagSystem::defaultTagValues() const
{
    return std::vector<TagValue>(m_tagTypes.size());
}

bool TagSystem::checkConsistency() const
{
    return Ombrelix::checkConsistency(m_tagTypes);
}

TagSystem::RemovedTagInfo TagSystem::getRemovedTagInfo(std::vector<TagType> const& proposed) const
{
    RemovedTagInfo info;
    for (TagType const& current : m_tagTypes)
    {
        auto kept = std::find_if(proposed.begin(), proposed.end(), [&](TagType const& tag) { return tag.id == current.id; });
        if (kept == proposed.end())
        {
            info.removedTags.push_back(current.name);
            continue;
        }
        if (current.kind != TagType::Enum)
            continue;
        for (TagType::EnumValue const& choice : current.enumValues)
        {
            bool const stays = std::any_of(kept->enumValues.begin(), kept->enumValues.end(),
                                           [&](TagType::EnumValue const& other) { return other.id == choice.id; });
            if (!stays)
                info.removedEnumValues.emplace_back(choice.name, current.name);
        }
    }
    return info;
}

bool TagSystem::defineNewTags(std::vector<TagType> newTags)
{
    if (!Ombrelix::checkConsistency(newTags))
    {
        Log::error("", "Invalid tag specification, skipping");
        return false;
    }
    if (newTags == m_tagTypes)
        return true;

    std::vector<ValueRule> rules(newTags.size());
    for (std::size_t i = 0; i < newTags.size(); ++i)
    {
        std::optional<std::size_t> const oldIndex = tagIndexById(newTags[i].id);
        if (!oldIndex)
            continue;
        TagType const& old = m_tagTypes[*oldIndex];
        if (old.kind != newTags[i].kind)
        {
            Log::error("", "The type of a tag cannot be changed");
            return false;
        }
        rules[i].oldIndex = *oldIndex;
        rules[i].kind = old.kind == TagType::Enum ? ValueRule::Remap : ValueRule::Keep;
        if (rules[i].kind != ValueRule::Remap)
            continue;
        std::vector<TagType::EnumValue> const& newChoices = newTags[i].enumValues;
        for (TagType::EnumValue const& choice : old.enumValues)
        {
            auto found = std::find_if(newChoices.begin(), newChoices.end(), [&](TagType::EnumValue const& c) { return c.id == choice.id; });
            rules[i].choiceTable.push_back(found == newChoices.end() ? 0 : std::uint64_t(found - newChoices.begin()));
        }
    }

    tagTypesAboutToChange.emitSignal();
    m_tagTypes = std::move(newTags);
    // The transform keeps its own copy of the rules so that it stays valid after later replacements.
    std::vector<TagValue> defaults = defaultTagValues();
    TagValueTransform const transform = [rules = std::move(rules), defaults = std::move(defaults)](std::vector<TagValue> const& oldValues) {
        std::vector<TagValue> values = defaults;
        for (std::size_t i = 0; i < rules.size(); ++i)
            values[i] = applyRule(rules[i], oldValues, defaults[i]);
        return values;
    };
    tagTypesChanged.emitSignal(transform);
    return true;
}

bool TagSystem::addNewTag(std::size_t index, TagType tag)
{
    if (index > m_tagTypes.size() || tag.name.isEmpty() || tag.id.isEmpty() || (tag.kind == TagType::Enum) == tag.enumValues.empty() ||
        tagIndexById(tag.id))
        return false;
    std::vector<TagType> tags = m_tagTypes;
    tags.insert(tags.begin() + std::ptrdiff_t(index), std::move(tag));
    defineNewTags(std::move(tags));
    return true;
}

bool TagSystem::appendNewBoolTag(QString name, QColor color)
{
    TagType tag;
    tag.name = std::move(name);
    tag.color = color;
    tag.kind = TagType::Bool;
    return addNewTag(m_tagTypes.size(), std::move(tag));
}

bool TagSystem::appendNewEnumTag(QString name, QColor color, std::vector<QString> valueNames)
{
    TagType tag;
    tag.name = std::move(name);
    tag.color = color;
    tag.kind = TagType::Enum;
    for (QString& valueName : valueNames)
        tag.appendNewEnumValue(std::move(valueName));
    return addNewTag(m_tagTypes.size(), std::move(tag));
}

bool TagSystem::appendNewFloatTag(QString name, QColor color)
{
    TagType tag;
    tag.name = std::move(name);
    tag.color = color;
    tag.kind = TagType::Float;
    return addNewTag(m_tagTypes.size(), std::move(tag));
}

bool TagSystem::changeTag(std::size_t index, TagType const& tag)
{
    if (index >= m_tagTypes.size())
        return false;
    if (tag.kind != m_tagTypes[index].kind)
    {
        Log::error("", "Cannot change 'kind' of existing tag");
        return false;
    }
    if (tag.kind == TagType::Enum && tag.enumValues.empty())
    {
        Log::error("", "'enum' tag must have at least one value");
        return false;
    }
    std::vector<TagType> tags = m_tagTypes;
    tags[index].name = tag.name;
    tags[index].color = tag.color;
    if (tag.kind == TagType::Enum)
        tags[index].enumValues = tag.enumValues;
    defineNewTags(std::move(tags));
    return true;
}

bool TagSystem::changeTag(QString const& id, TagType const& tag)
{
    std::optional<std::size_t> const index = tagIndexById(id);
    return index && changeTag(*index, tag);
}

bool TagSystem::moveTag(std::size_t from, std::size_t to)
{
    if (from >= m_tagTypes.size() || to >= m_tagTypes.size())
        return false;
    if (from == to)
        return true;
    std::vector<TagType> tags = m_tagTypes;
    TagType moved = std::move(tags[from]);
    tags.erase(tags.begin() + std::ptrdiff_t(from));
    tags.insert(tags.begin() + std::ptrdiff_t(to), std::move(moved));
    defineNewTags(std::move(tags));
    return true;
}

bool TagSystem::moveTag(QString const& id, std::size_t to)
{
    std::optional<std::size_t> const index = tagIndexById(id);
    return index && moveTag(*index, to);
}

bool TagSystem::deleteTag(std::size_t index)
{
    if (index >= m_tagTypes.size())
        return false;
    std::vector<TagType> tags = m_tagTypes;
    tags.erase(tags.begin() + std::ptrdiff_t(index));
    defineNewTags(std::move(tags));
    return true;
}

bool TagSystem::deleteTag(QString const& id)
{
    std::optional<std::size_t> const index = tagIndexById(id);
    return index && deleteTag(*index);
}

void TagSystem::configure(Properties const* group)
{
    if (!group)
        return;
    std::vector<TagType> tags;
    for (Properties const* tagGroup : group->subProperties())
        tags.push_back(readTag(*tagGroup));
    if (!Ombrelix::checkConsistency(tags))
        throw std::runtime_error("Invalid tags configuration");
    defineNewTags(std::move(tags));
}

void TagSystem::configuration(Properties* group) const
{
    if (!group)
        return;
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i)
        writeTag(m_tagTypes[i], *group->addSubProperties(std::to_string(i)));
}

void TagSystem::configureFromRemote(QJsonArray const& tags)
{
    std::vector<TagType> list;
    for (QJsonValue const& element : tags)
    {
        TagType tag = readServerTag(element);
        // The server names choices by their text: a choice of a known tag that keeps its text keeps its identifier,
        // and with it every dataset's value.
        if (std::optional<std::size_t> const known = tagIndexById(tag.id); known && m_tagTypes[*known].kind == TagType::Enum)
            for (TagType::EnumValue& choice : tag.enumValues)
                for (TagType::EnumValue const& old : m_tagTypes[*known].enumValues)
                    if (old.name == choice.name)
                        choice.id = old.id;
        list.push_back(std::move(tag));
    }
    defineNewTags(std::move(list));
}

}    // namespace Ombrelix
