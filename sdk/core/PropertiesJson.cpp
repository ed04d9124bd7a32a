// The JSON form of property trees: values only (no defaults, types or display attributes); see
// docs/properties-xml.md, "JSON mapping".
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesFormats.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace Ombrelix::PropertiesDetail {

namespace {

using Json = nlohmann::ordered_json;

// The parsed value, not the text, decides the JSON type, so a number is written as a number and
// not in quotes. Each branch of the visitor builds a Json because std::visit needs one return
// type.
Utils::Expected<Json> scalarToJson(ParamKind kind, std::string_view text)
{
    auto parsed = parseScalar(kind, text);
    if (!parsed)
        return Utils::makeUnexpected(parsed.error());
    return std::visit(
        [&](auto const& value) {
            // JSON has no infinity or NaN: those keep their text form.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, double>)
                return std::isfinite(value) ? Json(value) : Json(std::string(text));
            else
                return Json(value);
        },
        *parsed);
}

Utils::Expected<Json> paramToJson(Properties::Param const& param)
{
    // String lists have a text form of their own, read by `parseStringList`; the other lists share
    // `splitItems` and convert item by item.
    if (param.kind == ParamKind::StringList)
    {
        auto items = parseStringList(param.value);
        if (!items)
            return Utils::makeUnexpected(items.error());
        return Json(*items);
    }
    if (!isListKind(param.kind))
        return scalarToJson(param.kind, param.value);
    // An explicit array makes an empty list come out as [] and not as null.
    Json array = Json::array();
    for (std::string_view item : splitItems(param.value))
    {
        auto value = scalarToJson(itemKind(param.kind), item);
        if (!value)
            return value;
        array.push_back(std::move(*value));
    }
    return array;
}

// `path` names the group from the root, such as "a/b", and serves only the error messages. It is
// empty for the root.
Utils::Expected<Json> groupToJson(Properties const& group, std::string const& path)
{
    auto where = [&](std::string const& name) { return "'" + name + "'" + (path.empty() ? "" : " in group '" + path + "'"); };
    // An explicit object makes an empty group come out as {}. A null would be read back as a
    // string parameter.
    Json object = Json::object();
    for (Properties::Param const& param : group.params())
    {
        auto value = paramToJson(param);
        if (!value)
            return Utils::makeUnexpected("Parameter " + where(param.name) + ": " + value.error());
        object[param.name] = std::move(*value);
    }
    std::vector<Properties const*> children = group.subProperties();
    // Counted before writing, because the first of several groups with one name must already open
    // the array. With two groups "a", `object["a"]` starts as null, and push_back turns it into an
    // array that ends with two objects.
    std::map<std::string, int> count;
    for (Properties const* child : children)
        ++count[child->name()];
    for (Properties const* child : children)
    {
        // Both would need the same key of the JSON object.
        if (group.hasParam(child->name()))
            return Utils::makeUnexpected("JSON cannot hold both a parameter and a group named " + where(child->name()));
        auto value = groupToJson(*child, path.empty() ? child->name() : path + "/" + child->name());
        if (!value)
            return value;
        // Groups sharing a name become one array of objects, at the place of the first of them.
        if (count[child->name()] > 1)
            object[child->name()].push_back(std::move(*value));
        else
            object[child->name()] = std::move(*value);
    }
    return object;
}

// Fills an existing tree from a JSON object. `readGroup` walks the members and `readMember`
// decides what each becomes: an object is a group, an array of objects is several groups of one
// name, anything else is a parameter whose kind is chosen from the value. After a failure the tree
// is partly filled, and `readJsonTree` drops it.
class JsonTreeReader
{
public:
    Utils::Expected<void> readGroup(Json const& object, Properties& group, int depth)
    {
        // The root has depth 0, so 256 levels of groups below it pass and the next one is refused.
        if (depth > maxGroupDepth)
            return Utils::makeUnexpected("objects are nested deeper than " + std::to_string(maxGroupDepth) + " levels");
        for (auto const& [key, value] : object.items())
        {
            auto read = readMember(key, value, group, depth);
            if (!read)
                return read;
        }
        return {};
    }

private:
    Utils::Expected<void> readMember(std::string const& key, Json const& value, Properties& group, int depth)
    {
        if (value.is_object())
            return readGroup(value, *group.addSubProperties(key), depth + 1);
        if (!value.is_array())
        {
            auto [kind, text] = scalarFromJson(value);
            group.setParamEntry({key, kind, std::move(text)});
            return {};
        }
        // all_of is true for an empty array, so without the first test [] would add no group and
        // the key would be lost.
        if (!value.empty() && std::all_of(value.begin(), value.end(), [](Json const& item) { return item.is_object(); }))
        {
            for (Json const& item : value)
            {
                // Undoes the merging in `groupToJson`. An array with one object gives one group,
                // which is written back as a plain object.
                auto read = readGroup(item, *group.addSubProperties(key), depth + 1);
                if (!read)
                    return read;
            }
            return {};
        }
        auto kind = arrayKind(value);
        if (!kind)
            return Utils::makeUnexpected("Key '" + key + "': " + kind.error());
        group.setParamEntry({key, *kind, arrayText(*kind, value)});
        return {};
    }

    static std::pair<ParamKind, std::string> scalarFromJson(Json const& value)
    {
        switch (value.type())
        {
        case Json::value_t::boolean:
            return {ParamKind::Bool, formatBool(value.get<bool>())};
        case Json::value_t::number_integer:
            // The parser stores integers with a minus sign under this type and those without as
            // number_unsigned.
            return {ParamKind::Int, formatInt(value.get<long long>())};
        case Json::value_t::number_unsigned:
        {
            auto number = value.get<unsigned long long>();
            // Values that fit a long long become Int, so 5 and -5 get the same kind.
            // 9223372036854775807 is still Int, 9223372036854775808 is UInt.
            if (number <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
                return {ParamKind::Int, formatUInt(number)};
            return {ParamKind::UInt, formatUInt(number)};
        }
        case Json::value_t::number_float:
            return {ParamKind::Double, formatDouble(value.get<double>())};
        case Json::value_t::string:
            return {ParamKind::String, value.get<std::string>()};
        default:    // null
            return {ParamKind::String, {}};
        }
    }

    /// The list kind that holds every item of the array; an empty array is an empty list of strings.
    static Utils::Expected<ParamKind> arrayKind(Json const& array)
    {
        if (array.empty() || std::all_of(array.begin(), array.end(), [](Json const& item) { return item.is_string(); }))
            return ParamKind::StringList;
        if (std::all_of(array.begin(), array.end(), [](Json const& item) { return item.is_boolean(); }))
            return ParamKind::BoolList;
        if (!std::all_of(array.begin(), array.end(), [](Json const& item) { return item.is_number(); }))
            return Utils::makeUnexpected(std::string("an array must hold only objects, only strings, only booleans or only numbers"));
        // One fractional number makes the whole list double: [1, 2.5] is a DoubleList.
        if (std::any_of(array.begin(), array.end(), [](Json const& item) { return item.is_number_float(); }))
            return ParamKind::DoubleList;
        // is_number_integer is also true for unsigned values, so the second test is needed to find
        // the negative ones.
        bool anyNegative = std::any_of(array.begin(), array.end(), [](Json const& item) { return item.is_number_integer() && !item.is_number_unsigned(); });
        bool anyBeyondInt = std::any_of(array.begin(), array.end(), [](Json const& item) {
            return item.is_number_unsigned() && item.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max());
        });
        if (!anyBeyondInt)
            return ParamKind::IntList;
        // [1, 9223372036854775808] fits UIntList. With -1 in place of 1 neither 64-bit integer
        // type holds both items, so the list becomes double and large items may lose digits.
        return anyNegative ? ParamKind::DoubleList : ParamKind::UIntList;
    }

    static std::string arrayText(ParamKind kind, Json const& array)
    {
        if (kind == ParamKind::StringList)
            return formatStringList(array.get<std::vector<std::string>>());
        std::vector<std::string> items;
        for (Json const& item : array)
        {
            // Integers in a double list are converted here; `scalarFromJson` would format them by
            // their own type.
            if (kind == ParamKind::DoubleList)
                items.push_back(formatDouble(item.get<double>()));
            else
                items.push_back(scalarFromJson(item).second);
        }
        return joinItems(items);
    }
};

}    // namespace

Utils::Expected<std::unique_ptr<Properties>> readJsonTree(std::string const& text)
{
    Json document;
    try
    {
        document = Json::parse(text);
    }
    catch (Json::parse_error const& error)
    {
        std::string message = error.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix; the rest names line and column.
        std::size_t prefixEnd = message.find("] ");
        return Utils::makeUnexpected(prefixEnd == std::string::npos ? message : message.substr(prefixEnd + 2));
    }
    // The parser accepts any JSON value at the top, such as [1] or 5, but only an object can
    // become a group.
    if (!document.is_object())
        return Utils::makeUnexpected(std::string("the JSON text is not an object"));
    auto tree = std::make_unique<Properties>();
    auto read = JsonTreeReader().readGroup(document, *tree, 0);
    if (!read)
        return Utils::makeUnexpected(read.error());
    return tree;
}

Utils::Expected<std::string> writeJsonTree(Properties const& tree, bool indented)
{
    auto json = groupToJson(tree, "");
    if (!json)
        return Utils::makeUnexpected(json.error());
    try
    {
        // An indent of -1 puts everything on one line. dump is also where invalid UTF-8 is
        // noticed, by an exception, since `groupToJson` does not check the strings.
        return json->dump(indented ? 4 : -1);
    }
    catch (Json::type_error const& error)
    {
        return Utils::makeUnexpected("A text is not valid UTF-8 and cannot be written as JSON (" + std::string(error.what()) + ")");
    }
}

}    // namespace Ombrelix::PropertiesDetail
