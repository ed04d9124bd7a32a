#pragma once

#include "sdk/core/Expected.h"

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Eigen {
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
}

namespace Ombrelix {

namespace PropertiesDetail {

/// How a parameter's text is to be read: the value type it was written from. The list kinds follow the scalar kinds
/// in the same order.
enum class ParamKind
{
    Bool,
    Int,
    UInt,
    Float,
    Double,
    String,
    BoolList,
    IntList,
    UIntList,
    FloatList,
    DoubleList,
    StringList
};

/// Editor hint for a parameter ("type" in the XML form); 0 means none and is not written.
enum ParamType : int
{
    NoParamType = 0,
    StringListParamType = 1,
    ChoiceParamType = 8,
    PathParamType = 10
};

/// The name of a kind in the file formats ("int", "double[]", ...), and back.
std::string kindName(ParamKind kind);
std::optional<ParamKind> kindFromName(std::string_view name);

constexpr bool isListKind(ParamKind kind)
{
    return kind >= ParamKind::BoolList;
}

/// The kind of the items of a list kind; a scalar kind is its own item kind.
constexpr ParamKind itemKind(ParamKind kind)
{
    return isListKind(kind) ? ParamKind(int(kind) - int(ParamKind::BoolList)) : kind;
}

constexpr ParamKind listKindOf(ParamKind scalarKind)
{
    return isListKind(scalarKind) ? scalarKind : ParamKind(int(scalarKind) + int(ParamKind::BoolList));
}

/// Whether `text` is a valid text form of `kind`; the error says why not.
Utils::Expected<void> validate(ParamKind kind, std::string_view text);

// Text forms of the value types. Every parser rejects anything but the exact form, without surrounding blanks.
std::string formatBool(bool value);
std::string formatInt(long long value);
std::string formatUInt(unsigned long long value);
std::string formatFloat(float value);
std::string formatDouble(double value);
std::string formatStringList(std::vector<std::string> const& items);
Utils::Expected<bool> parseBool(std::string_view text);
Utils::Expected<long long> parseInt(std::string_view text, long long min, long long max);
Utils::Expected<unsigned long long> parseUInt(std::string_view text, unsigned long long max);
Utils::Expected<float> parseFloat(std::string_view text);
Utils::Expected<double> parseDouble(std::string_view text);
Utils::Expected<std::vector<std::string>> parseStringList(std::string_view text);

/// A scalar read by its kind: booleans, signed and unsigned integers, real numbers (floats range-checked as
/// floats but read as the double nearest to their text), and the text itself for strings.
using ScalarValue = std::variant<bool, long long, unsigned long long, double, std::string>;
Utils::Expected<ScalarValue> parseScalar(ParamKind kind, std::string_view text);

/// Numeric and boolean lists are their items' text forms separated by single blanks; reading accepts any blanks.
std::string joinItems(std::vector<std::string> const& items);
std::vector<std::string_view> splitItems(std::string_view text);

/// Converts a value type to and from its text form; types without a specialisation cannot be stored.
template <class T, class Enable = void>
struct ValueCodec;

template <>
struct ValueCodec<bool>
{
    static constexpr ParamKind kind = ParamKind::Bool;
    static std::string format(bool value) { return formatBool(value); }
    static Utils::Expected<bool> parse(std::string_view text) { return parseBool(text); }
};

template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>>>
{
    static constexpr ParamKind kind = ParamKind::Int;
    static std::string format(T value) { return formatInt(value); }
    static Utils::Expected<T> parse(std::string_view text)
    {
        auto parsed = parseInt(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        if (!parsed)
            return Utils::makeUnexpected(parsed.error());
        return static_cast<T>(*parsed);
    }
};

template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>>>
{
    static constexpr ParamKind kind = ParamKind::UInt;
    static std::string format(T value) { return formatUInt(value); }
    static Utils::Expected<T> parse(std::string_view text)
    {
        auto parsed = parseUInt(text, std::numeric_limits<T>::max());
        if (!parsed)
            return Utils::makeUnexpected(parsed.error());
        return static_cast<T>(*parsed);
    }
};

/// Enumerations are stored as their integer values.
template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_enum_v<T>>>
{
    using Underlying = ValueCodec<std::underlying_type_t<T>>;
    static constexpr ParamKind kind = Underlying::kind;
    static std::string format(T value) { return Underlying::format(static_cast<std::underlying_type_t<T>>(value)); }
    static Utils::Expected<T> parse(std::string_view text)
    {
        auto parsed = Underlying::parse(text);
        if (!parsed)
            return Utils::makeUnexpected(parsed.error());
        return static_cast<T>(*parsed);
    }
};

template <>
struct ValueCodec<float>
{
    static constexpr ParamKind kind = ParamKind::Float;
    static std::string format(float value) { return formatFloat(value); }
    static Utils::Expected<float> parse(std::string_view text) { return parseFloat(text); }
};

template <>
struct ValueCodec<double>
{
    static constexpr ParamKind kind = ParamKind::Double;
    static std::string format(double value) { return formatDouble(value); }
    static Utils::Expected<double> parse(std::string_view text) { return parseDouble(text); }
};

template <>
struct ValueCodec<std::string>
{
    static constexpr ParamKind kind = ParamKind::String;
    static std::string format(std::string const& value) { return value; }
    static Utils::Expected<std::string> parse(std::string_view text) { return std::string(text); }
};

template <>
struct ValueCodec<std::vector<std::string>>
{
    static constexpr ParamKind kind = ParamKind::StringList;
    static std::string format(std::vector<std::string> const& value) { return formatStringList(value); }
    static Utils::Expected<std::vector<std::string>> parse(std::string_view text) { return parseStringList(text); }
};

/// Lists of numbers or bools.
template <class T>
struct ValueCodec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::string>>>
{
    static_assert(!isListKind(ValueCodec<T>::kind), "lists of lists cannot be stored");
    static constexpr ParamKind kind = listKindOf(ValueCodec<T>::kind);
    static std::string format(std::vector<T> const& values)
    {
        std::vector<std::string> items;
        items.reserve(values.size());
        for (T value : values)
            items.push_back(ValueCodec<T>::format(value));
        return joinItems(items);
    }
    static Utils::Expected<std::vector<T>> parse(std::string_view text)
    {
        std::vector<T> values;
        for (std::string_view item : splitItems(text))
        {
            auto value = ValueCodec<T>::parse(item);
            if (!value)
                return Utils::makeUnexpected(value.error());
            values.push_back(*value);
        }
        return values;
    }
};

/// Fixed-size Eigen vectors and matrices: their coefficients as a list, row by row.
template <class S, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
struct ValueCodec<Eigen::Matrix<S, Rows, Cols, Options, MaxRows, MaxCols>>
{
    static_assert(Rows > 0 && Cols > 0, "only fixed-size matrices can be stored");
    using Matrix = Eigen::Matrix<S, Rows, Cols, Options, MaxRows, MaxCols>;
    static constexpr ParamKind kind = listKindOf(ValueCodec<S>::kind);
    static std::string format(Matrix const& matrix)
    {
        std::vector<std::string> items;
        for (int row = 0; row < Rows; ++row)
            for (int col = 0; col < Cols; ++col)
                items.push_back(ValueCodec<S>::format(matrix(row, col)));
        return joinItems(items);
    }
    static Utils::Expected<Matrix> parse(std::string_view text)
    {
        std::vector<std::string_view> items = splitItems(text);
        if (items.size() != std::size_t(Rows * Cols))
            return Utils::makeUnexpected("cannot read '" + std::string(text) + "' as " + std::to_string(Rows * Cols) + " numbers");
        Matrix matrix;
        for (int row = 0; row < Rows; ++row)
            for (int col = 0; col < Cols; ++col)
            {
                auto value = ValueCodec<S>::parse(items[std::size_t(row * Cols + col)]);
                if (!value)
                    return Utils::makeUnexpected(value.error());
                matrix(row, col) = *value;
            }
        return matrix;
    }
};

}    // namespace PropertiesDetail

/// A tree of named, typed parameters and named sub-groups, both kept in insertion order.
///
/// Parameter names are unique within a group; sub-group names may repeat (lists are often groups named "0", "1", ...).
/// Every parameter is held as its text form together with the kind of value it was written from, so any parameter
/// can be read as text, and text can be read as any type whose form it has.
class Properties
{
public:
    using Attributes = std::map<std::string, std::string>;

    /// One parameter: its value and optional default as text, the editor type hint and display attributes.
    struct Param
    {
        Param() = default;
        Param(std::string name, PropertiesDetail::ParamKind kind, std::string value)
            : name(std::move(name)), kind(kind), value(std::move(value))
        {
        }

        std::string name;
        PropertiesDetail::ParamKind kind = PropertiesDetail::ParamKind::String;
        std::string value;
        std::optional<std::string> defaultValue;
        int type = PropertiesDetail::NoParamType;
        Attributes attributes;

        bool operator==(Param const& other) const;
        bool operator!=(Param const& other) const { return !(*this == other); }
    };

    explicit Properties(std::string name = {});
    Properties(Properties const& other);
    Properties(Properties&& other) noexcept;
    Properties& operator=(Properties const& other);
    Properties& operator=(Properties&& other) noexcept;
    ~Properties();

    std::string const& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    /// Sets a parameter, keeping its place, default, type and attributes when it exists; appends it otherwise.
    template <class T>
    void setParam(std::string const& name, T const& value)
    {
        using Codec = PropertiesDetail::ValueCodec<T>;
        setParamText(name, Codec::kind, Codec::format(value));
    }
    void setParam(std::string const& name, char const* value) { setParam(name, std::string(value)); }

    /// Sets a parameter together with its default value.
    template <class T>
    void setParam(std::string const& name, T const& value, T const& defaultValue)
    {
        using Codec = PropertiesDetail::ValueCodec<T>;
        setParamText(name, Codec::kind, Codec::format(value), Codec::format(defaultValue));
    }

    /// Reads a parameter into `value`. False when the parameter is missing or its text is not a `T`; `value` is then
    /// left as it was.
    template <class T>
    bool param(std::string const& name, T& value) const
    {
        Param const* entry = findParam(name);
        if (!entry)
            return false;
        auto parsed = PropertiesDetail::ValueCodec<T>::parse(entry->value);
        if (!parsed)
            return false;
        value = std::move(*parsed);
        return true;
    }

    /// Reads a parameter; the error names the parameter and says whether it is missing or what could not be read.
    template <class T>
    Utils::Expected<T> require(std::string const& name) const
    {
        Param const* entry = findParam(name);
        if (!entry)
            return Utils::makeUnexpected(missingParamMessage(name));
        auto parsed = PropertiesDetail::ValueCodec<T>::parse(entry->value);
        if (!parsed)
            return Utils::makeUnexpected("Parameter '" + name + "': " + parsed.error());
        return std::move(*parsed);
    }

    /// Sets a parameter from its parts; fails, changing nothing, when the value or default is not of its kind.
    Utils::Expected<void> setParamEntry(Param param);
    /// Appends a parameter the caller knows to be new, without looking for one of the same name (readers that check
    /// names themselves); fails, changing nothing, when the value or default is not of its kind.
    Utils::Expected<void> addNewParamEntry(Param param);

    bool hasParam(std::string const& name) const { return findParam(name) != nullptr; }
    Param const* findParam(std::string const& name) const;
    std::vector<Param> const& params() const { return m_params; }
    bool removeParam(std::string const& name);

    /// The editor type hint of a parameter (0 when none or when the parameter is missing).
    bool setParamType(std::string const& name, int type);
    int paramType(std::string const& name) const;

    /// Display attributes of a parameter ("label", "tooltip", ...), sorted by name.
    bool setParamAttribute(std::string const& name, std::string const& key, std::string value);
    Attributes paramAttributes(std::string const& name) const;

    /// Display attributes of this group itself (for example its "label").
    void setAttribute(std::string const& key, std::string value) { m_attributes[key] = std::move(value); }
    void setAttributes(Attributes attributes) { m_attributes = std::move(attributes); }
    Attributes const& attributes() const { return m_attributes; }

    /// Appends a new, empty sub-group, also when one of that name exists.
    Properties* addSubProperties(std::string name);
    /// The first sub-group of that name; when there is none, a new one if `create` is set, otherwise null.
    Properties* subProperties(std::string const& name, bool create = false);
    Properties const* subProperties(std::string const& name) const;
    /// All sub-groups in order.
    std::vector<Properties*> subProperties();
    std::vector<Properties const*> subProperties() const;

    /// Copies the other tree's parameters (replacing those of the same name), group attributes and sub-groups
    /// (appended) into this one.
    void copyFrom(Properties const& other);

    bool empty() const { return m_params.empty() && m_subProperties.empty() && m_attributes.empty(); }
    void clear();

    bool operator==(Properties const& other) const;
    bool operator!=(Properties const& other) const { return !(*this == other); }

private:
    Param* mutableParam(std::string const& name);
    static Utils::Expected<void> validateEntry(Param const& param);
    void setParamText(std::string const& name, PropertiesDetail::ParamKind kind, std::string text,
                      std::optional<std::string> defaultText = std::nullopt);
    std::string missingParamMessage(std::string const& name) const;

    std::string m_name;
    std::vector<Param> m_params;
    std::vector<std::unique_ptr<Properties>> m_subProperties;
    Attributes m_attributes;
    /// Position of the first sub-group of each name, so that numbered lists are found without a scan.
    std::unordered_map<std::string, std::size_t> m_firstSubProperties;
};

}    // namespace Ombrelix
