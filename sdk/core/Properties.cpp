/*
 * Stores a tree of parameters as text and converts that text to and from typed values. The first
 * half holds the text forms: formatters, strict parsers and a validation that picks the parser by
 * kind. The second half is the tree, where entries given as text are validated before they are
 * stored, while typed values arrive already formatted by their codec. Parameters are found by a
 * linear scan, sub-groups through an index of the first position of each name, which has to change
 * together with the list of groups.
 */
#include "sdk/core/Properties.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace Ombrelix {

namespace PropertiesDetail {

namespace {

// Indexed by the value of ParamKind in both directions, so the order here must match the
// enumeration exactly.
constexpr std::array<char const*, 12> kindNames = {"bool",   "int",    "uint",     "float",   "double",   "string",
                                                   "bool[]", "int[]", "uint[]", "float[]", "double[]", "string[]"};

/// Long values are cut in messages: they only need to be recognisable.
std::string quoted(std::string_view text)
{
    constexpr std::size_t maxShown = 60;
    if (text.size() <= maxShown)
        return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, maxShown)) + "...'";
}

Utils::Unexpected<std::string> cannotRead(std::string_view text, std::string const& what)
{
    return Utils::makeUnexpected("cannot read " + quoted(text) + " as " + what);
}

// Requiring the parser to stop at the very end rejects trailing text: "12x" reads 12 but leaves
// the x, so it fails. from_chars also takes no leading blanks or plus sign and ignores the locale.
// Empty text fails too.
template <class T>
bool parseWhole(std::string_view text, T& value)
{
    char const* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Without a precision, to_chars writes the shortest text that reads back as the same value, so a
// float 0.1 becomes "0.1" and survives a round trip. The type matters: the same float widened to
// double first would give many more digits.
template <class T>
std::string formatNumber(T value)
{
    std::array<char, 64> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}    // namespace

std::string kindName(ParamKind kind)
{
    return kindNames[std::size_t(kind)];
}

std::optional<ParamKind> kindFromName(std::string_view name)
{
    auto found = std::find(kindNames.begin(), kindNames.end(), name);
    if (found == kindNames.end())
        return std::nullopt;
    return ParamKind(found - kindNames.begin());
}

Utils::Expected<ScalarValue> parseScalar(ParamKind kind, std::string_view text)
{
    // Lifts a parser's result into the variant. The parsers return exactly the variant's
    // alternatives, so the value keeps its type.
    auto widen = [](auto parsed) -> Utils::Expected<ScalarValue> {
        if (!parsed)
            return Utils::makeUnexpected(parsed.error());
        return ScalarValue(*parsed);
    };
    switch (kind)
    {
    case ParamKind::Bool:
        return widen(parseBool(text));
    case ParamKind::Int:
        return widen(parseInt(text, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()));
    case ParamKind::UInt:
        return widen(parseUInt(text, std::numeric_limits<unsigned long long>::max()));
    case ParamKind::Float:
    {
        // Parsed as a float only for the range check: "1e39" fits a double but not a float and is
        // refused. The result itself is read as a double, so "0.1" does not pick up the rounding
        // of a float.
        auto parsed = parseFloat(text);
        if (!parsed)
            return Utils::makeUnexpected(parsed.error());
        return widen(parseDouble(text));
    }
    case ParamKind::Double:
        return widen(parseDouble(text));
    // Strings land here, and so do list kinds, whose text is returned unsplit and unchecked;
    // validate takes lists apart before it calls this.
    default:
        return ScalarValue(std::string(text));
    }
}

namespace {

Utils::Expected<void> validateScalar(ParamKind kind, std::string_view text)
{
    auto parsed = parseScalar(kind, text);
    if (!parsed)
        return Utils::makeUnexpected(parsed.error());
    return {};
}

}    // namespace

Utils::Expected<void> validate(ParamKind kind, std::string_view text)
{
    if (kind == ParamKind::String)
        return {};
    // Has to come before the general list branch: string lists are JSON, and splitting them at
    // blanks would tear items such as "a b" apart.
    if (kind == ParamKind::StringList)
    {
        auto items = parseStringList(text);
        if (!items)
            return Utils::makeUnexpected(items.error());
        return {};
    }
    if (!isListKind(kind))
        return validateScalar(kind, text);
    // The first bad item decides the error. Empty or blank text has no items and is a valid empty
    // list.
    for (std::string_view item : splitItems(text))
    {
        auto valid = validateScalar(itemKind(kind), item);
        if (!valid)
            return valid;
    }
    return {};
}

std::string formatBool(bool value)
{
    return value ? "true" : "false";
}

std::string formatInt(long long value)
{
    return std::to_string(value);
}

std::string formatUInt(unsigned long long value)
{
    return std::to_string(value);
}

std::string formatFloat(float value)
{
    return formatNumber(value);
}

std::string formatDouble(double value)
{
    return formatNumber(value);
}

std::string formatStringList(std::vector<std::string> const& items)
{
    // The empty list is the empty text, so that an unset text value and an empty list are the same.
    if (items.empty())
        return {};
    // Invalid UTF-8 cannot be carried by the file formats either; it becomes U+FFFD here instead of failing.
    return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Utils::Expected<bool> parseBool(std::string_view text)
{
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return cannotRead(text, "a boolean");
}

// The limits let one parser serve all signed types: for an 8-bit target "300" reads as a long long
// and then fails against the maximum of 127, instead of being cut by the caller's cast.
Utils::Expected<long long> parseInt(std::string_view text, long long min, long long max)
{
    long long value = 0;
    if (!parseWhole(text, value))
        return cannotRead(text, "an integer");
    if (value < min || value > max)
        return cannotRead(text, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
    return value;
}

Utils::Expected<unsigned long long> parseUInt(std::string_view text, unsigned long long max)
{
    unsigned long long value = 0;
    // from_chars would not reject a minus sign on its own for every type, so refuse it here.
    if (text.empty() || text.front() == '-' || !parseWhole(text, value))
        return cannotRead(text, "an unsigned integer");
    if (value > max)
        return cannotRead(text, "an unsigned integer up to " + std::to_string(max));
    return value;
}

Utils::Expected<float> parseFloat(std::string_view text)
{
    float value = 0;
    if (!parseWhole(text, value))
        return cannotRead(text, "a number");
    return value;
}

Utils::Expected<double> parseDouble(std::string_view text)
{
    double value = 0;
    if (!parseWhole(text, value))
        return cannotRead(text, "a number");
    return value;
}

Utils::Expected<std::vector<std::string>> parseStringList(std::string_view text)
{
    if (text.empty())
        return std::vector<std::string>{};
    // With exceptions turned off, malformed JSON yields a discarded value, which is no array, so
    // it takes the same error path as a wrong item type.
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!parsed.is_array() || !std::all_of(parsed.begin(), parsed.end(), [](auto const& item) { return item.is_string(); }))
        return cannotRead(text, "a list of strings");
    return parsed.get<std::vector<std::string>>();
}

std::string joinItems(std::vector<std::string> const& items)
{
    std::string text;
    for (std::string const& item : items)
    {
        if (!text.empty())
            text += ' ';
        text += item;
    }
    return text;
}

// The views point into the given text, which must outlive them. Runs of blanks count as one
// separator: " 1  2 " gives "1" and "2".
std::vector<std::string_view> splitItems(std::string_view text)
{
    std::vector<std::string_view> items;
    std::size_t position = 0;
    while (position < text.size())
    {
        while (position < text.size() && isBlank(text[position]))
            ++position;
        std::size_t end = position;
        while (end < text.size() && !isBlank(text[end]))
            ++end;
        // After trailing blanks both positions are at the end of the text, and no empty item may
        // be added.
        if (end > position)
            items.push_back(text.substr(position, end - position));
        position = end;
    }
    return items;
}

}    // namespace PropertiesDetail

bool Properties::Param::operator==(Param const& other) const
{
    return name == other.name && kind == other.kind && value == other.value && defaultValue == other.defaultValue &&
           type == other.type && attributes == other.attributes;
}

Properties::Properties(std::string name) : m_name(std::move(name)) {}

// Copies the sub-groups deeply, so the two trees share nothing. The index can be taken over as it
// is because it holds positions, not pointers, and the groups keep their order.
Properties::Properties(Properties const& other)
    : m_name(other.m_name), m_params(other.m_params), m_attributes(other.m_attributes), m_firstSubProperties(other.m_firstSubProperties)
{
    m_subProperties.reserve(other.m_subProperties.size());
    for (auto const& group : other.m_subProperties)
        m_subProperties.push_back(std::make_unique<Properties>(*group));
}

Properties::Properties(Properties&& other) noexcept = default;

Properties& Properties::operator=(Properties const& other)
{
    // Copying into a temporary before moving leaves this tree untouched if the copy throws. It
    // also allows assigning a sub-group to its own ancestor, since the source is copied before the
    // old tree is destroyed.
    if (this != &other)
        *this = Properties(other);
    return *this;
}

Properties& Properties::operator=(Properties&& other) noexcept = default;

Properties::~Properties() = default;

// Checks the value first and the default only when the value is good, so the message tells about
// the first problem, prefixed with the parameter's name.
Utils::Expected<void> Properties::validateEntry(Param const& param)
{
    auto valid = PropertiesDetail::validate(param.kind, param.value);
    if (valid && param.defaultValue)
        valid = PropertiesDetail::validate(param.kind, *param.defaultValue);
    if (!valid)
        return Utils::makeUnexpected("Parameter '" + param.name + "': " + valid.error());
    return {};
}

// Skips the search for an existing name, which saves a scan per parameter when many are read. If
// the name does exist, findParam keeps returning the earlier entry and the new one stays hidden
// behind it.
Utils::Expected<void> Properties::addNewParamEntry(Param param)
{
    auto valid = validateEntry(param);
    if (valid)
        m_params.push_back(std::move(param));
    return valid;
}

Utils::Expected<void> Properties::setParamEntry(Param param)
{
    auto valid = validateEntry(param);
    if (!valid)
        return valid;
    // Replaces the entry as a whole, including default, type and attributes, but keeps its
    // position. setParamText, in contrast, keeps the parts it was not given.
    if (Param* existing = mutableParam(param.name))
        *existing = std::move(param);
    else
        m_params.push_back(std::move(param));
    return {};
}

// The result points into the parameter vector, so adding or removing parameters can invalidate it.
Properties::Param const* Properties::findParam(std::string const& name) const
{
    auto found = std::find_if(m_params.begin(), m_params.end(), [&](Param const& param) { return param.name == name; });
    return found == m_params.end() ? nullptr : &*found;
}

Properties::Param* Properties::mutableParam(std::string const& name)
{
    // as_const selects the const search, and the cast takes away only the const added here; this
    // object is not const itself.
    return const_cast<Param*>(std::as_const(*this).findParam(name));
}

bool Properties::removeParam(std::string const& name)
{
    auto found = std::find_if(m_params.begin(), m_params.end(), [&](Param const& param) { return param.name == name; });
    if (found == m_params.end())
        return false;
    m_params.erase(found);
    return true;
}

bool Properties::setParamType(std::string const& name, int type)
{
    Param* param = mutableParam(name);
    if (param)
        param->type = type;
    return param != nullptr;
}

int Properties::paramType(std::string const& name) const
{
    Param const* param = findParam(name);
    return param ? param->type : PropertiesDetail::NoParamType;
}

bool Properties::setParamAttribute(std::string const& name, std::string const& key, std::string value)
{
    Param* param = mutableParam(name);
    if (param)
        param->attributes[key] = std::move(value);
    return param != nullptr;
}

Properties::Attributes Properties::paramAttributes(std::string const& name) const
{
    Param const* param = findParam(name);
    return param ? param->attributes : Attributes{};
}

Properties* Properties::addSubProperties(std::string name)
{
    // Runs before the push, when the size is still the index of the new group, and before the name
    // is moved away. try_emplace keeps an existing entry: adding "a", "b", "a" leaves "a" at 0 and
    // "b" at 1, while the third group is reached only through the list.
    m_firstSubProperties.try_emplace(name, m_subProperties.size());
    m_subProperties.push_back(std::make_unique<Properties>(std::move(name)));
    // Groups are held by unique_ptr, so this pointer stays valid when the vector grows; it ends
    // with clear or an assignment to this tree.
    return m_subProperties.back().get();
}

Properties* Properties::subProperties(std::string const& name, bool create)
{
    auto found = m_firstSubProperties.find(name);
    if (found != m_firstSubProperties.end())
        return m_subProperties[found->second].get();
    return create ? addSubProperties(name) : nullptr;
}

Properties const* Properties::subProperties(std::string const& name) const
{
    auto found = m_firstSubProperties.find(name);
    return found == m_firstSubProperties.end() ? nullptr : m_subProperties[found->second].get();
}

std::vector<Properties*> Properties::subProperties()
{
    std::vector<Properties*> groups;
    groups.reserve(m_subProperties.size());
    for (auto const& group : m_subProperties)
        groups.push_back(group.get());
    return groups;
}

std::vector<Properties const*> Properties::subProperties() const
{
    std::vector<Properties const*> groups;
    groups.reserve(m_subProperties.size());
    for (auto const& group : m_subProperties)
        groups.push_back(group.get());
    return groups;
}

void Properties::copyFrom(Properties const& other)
{
    // Appending groups to the list being walked would invalidate the loop's iterators, so a copy
    // of this tree serves as the source. Its parameters stay the same and its sub-groups are
    // doubled.
    if (&other == this)
    {
        copyFrom(Properties(other));
        return;
    }
    for (Param const& param : other.m_params)
    {
        if (Param* existing = mutableParam(param.name))
            *existing = param;
        else
            m_params.push_back(param);
    }
    for (auto const& [key, value] : other.m_attributes)
        m_attributes[key] = value;
    // Groups are appended even when the name exists, never merged. The assignment then fills the
    // new group with the other's whole content, nested groups included.
    for (auto const& group : other.m_subProperties)
        *addSubProperties(group->name()) = *group;
}

// The group keeps its own name. The index must go together with the groups, or a later lookup
// would use positions that no longer exist.
void Properties::clear()
{
    m_params.clear();
    m_subProperties.clear();
    m_attributes.clear();
    m_firstSubProperties.clear();
}

// Order counts for parameters and sub-groups, and groups are compared by content, not by pointer.
// The four-iterator form of std::equal also returns false when the numbers of groups differ. The
// index is left out, as it only serves lookups.
bool Properties::operator==(Properties const& other) const
{
    return m_name == other.m_name && m_params == other.m_params && m_attributes == other.m_attributes &&
           std::equal(m_subProperties.begin(), m_subProperties.end(), other.m_subProperties.begin(), other.m_subProperties.end(),
                      [](auto const& a, auto const& b) { return *a == *b; });
}

// Common end of the setParam templates. The text is not validated here because it comes from the
// codec of the same kind.
void Properties::setParamText(std::string const& name, PropertiesDetail::ParamKind kind, std::string text,
                              std::optional<std::string> defaultText)
{
    Param* param = mutableParam(name);
    if (!param)
    {
        // The pointer is taken after the insertion, since growing the vector may move its entries.
        m_params.emplace_back(name, kind, std::string());
        param = &m_params.back();
    }
    // A default written for another kind must not outlive a change of kind it cannot be read as.
    if (defaultText)
        param->defaultValue = std::move(defaultText);
    else if (param->defaultValue && param->kind != kind && !PropertiesDetail::validate(kind, *param->defaultValue))
        param->defaultValue.reset();
    // Assigned only after the default was checked, which needs the old kind. Going from double to
    // int, a default "1.5" is dropped while "2" is still readable and stays.
    param->kind = kind;
    param->value = std::move(text);
}

std::string Properties::missingParamMessage(std::string const& name) const
{
    // A group without a name, such as a root made with the default constructor, is left out of the
    // message.
    if (m_name.empty())
        return "Missing parameter '" + name + "'";
    return "Missing parameter '" + name + "' in group '" + m_name + "'";
}

}    // namespace Ombrelix
