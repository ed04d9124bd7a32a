/*
 * Keeps one filter string per tag index and turns the list into a predicate over tag values. The
 * setters and configure store text without checking it against the tag types; isValid and
 * matchFunction do that later. matchFunction parses each string once into a TagCondition, and the
 * function it returns combines their results under copies of the two flags. The list must be
 * exactly as long as the tag type list, or the predicate accepts everything, so a default state
 * needs setEmptyFilters before single filters are set.
 */
#include "widgets/TagFilterState.h"

#include "sdk/core/Properties.h"
#include "utils/Utils.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>
#include <string>

namespace Ombrelix {

namespace {

// Built while the library loads, before any caller runs; only read afterwards.
QRegularExpression const g_numberFilterExpression(
    QStringLiteral("^ *(?:((?:x *)?%2 *%1)|(%1 *%2 *x *%2 *%1)) *$")
        .arg(QStringLiteral("(-?\\d+(?:\\.\\d+)?)"), QStringLiteral("(<=|<|=|==|!=|>|>=)")));

enum class Comparison
{
    Less,
    LessEqual,
    Equal,
    NotEqual,
    Greater,
    GreaterEqual
};

std::optional<Comparison> comparisonFromText(QString const& text)
{
    if (text == QLatin1String("<"))
        return Comparison::Less;
    if (text == QLatin1String("<="))
        return Comparison::LessEqual;
    if (text == QLatin1String("=") || text == QLatin1String("=="))
        return Comparison::Equal;
    if (text == QLatin1String("!="))
        return Comparison::NotEqual;
    if (text == QLatin1String(">"))
        return Comparison::Greater;
    if (text == QLatin1String(">="))
        return Comparison::GreaterEqual;
    return std::nullopt;
}

// Plain float comparisons: ordered (false with a NaN) except "!=", which is true then.
bool compare(float left, Comparison comparison, float right)
{
    switch (comparison)
    {
    case Comparison::Less: return left < right;
    case Comparison::LessEqual: return left <= right;
    case Comparison::Equal: return left == right;
    case Comparison::NotEqual: return left != right;
    case Comparison::Greater: return left > right;
    case Comparison::GreaterEqual: return left >= right;
    }
    return false;
}

/// One float condition: `value op number`, or for a range `lower op value` and `value secondOp upper`.
struct NumberCondition
{
    bool isRange = false;
    // In a range this is the number left of x, not necessarily the smaller one: "5 > x >= 1"
    // stores 5 here and 1 in upper.
    float lower = 0.0f;
    Comparison op = Comparison::Equal;
    Comparison secondOp = Comparison::Equal;
    float upper = 0.0f;

    bool operator()(float value) const
    {
        if (!isRange)
            return compare(value, op, upper);
        return compare(lower, op, value) && compare(value, secondOp, upper);
    }
};

// Yields float and not double because tag values are floats: "= 0.1" then equals a stored 0.1f,
// whereas the double 0.1 would differ from it. A number too large for float gives nothing, and the
// whole expression then places no condition.
std::optional<float> toFloat(QString const& text)
{
    bool ok = false;
    float const value = text.toFloat(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

/// The condition of a number expression, or none for an empty or malformed one.
std::optional<NumberCondition> funcFromFilter(QString const& filter)
{
    if (filter.isEmpty())
        return std::nullopt;
    QRegularExpressionMatch const match = g_numberFilterExpression.match(filter);
    if (!match.hasMatch())
        return std::nullopt;

    NumberCondition condition;
    // Group 1 is non-empty only when the single form matched; a range leaves it empty and fills
    // groups 4 to 8.
    if (match.capturedLength(1) >= 1)
    {
        std::optional<float> const number = toFloat(match.captured(3));
        std::optional<Comparison> const op = comparisonFromText(match.captured(2));
        if (!number || !op)
            return std::nullopt;
        condition.op = *op;
        condition.upper = *number;
        return condition;
    }

    std::optional<float> const lower = toFloat(match.captured(5));
    std::optional<float> const upper = toFloat(match.captured(8));
    QString const firstText = match.captured(6);
    QString const secondText = match.captured(7);
    std::optional<Comparison> const first = comparisonFromText(firstText);
    std::optional<Comparison> const second = comparisonFromText(secondText);
    auto const isInequality = [](std::optional<Comparison> op) {
        return op && *op != Comparison::Equal && *op != Comparison::NotEqual;
    };
    // Comparing first characters lets "<" pair with "<=" but not with ">". at(0) is reached only
    // after both operators proved to be inequalities, so neither text is empty. Bounds in the
    // wrong order, such as "5 < x < 1", pass and give a condition that no value meets.
    if (!lower || !upper || !isInequality(first) || !isInequality(second) || firstText.at(0) != secondText.at(0))
        return std::nullopt;
    condition.isRange = true;
    condition.lower = *lower;
    condition.op = *first;
    condition.secondOp = *second;
    condition.upper = *upper;
    return condition;
}

/// The condition on one tag, fixed when the predicate is built.
struct TagCondition
{
    enum Kind
    {
        None,
        MustBeTrue,
        MustBeFalse,
        EnumMembership,
        Number
    };

    Kind kind = None;
    /// Indexed by choice: whether the choice is accepted.
    std::vector<bool> acceptedChoices;
    NumberCondition number;

    bool satisfiedBy(TagValue value) const
    {
        switch (kind)
        {
        case MustBeTrue: return value.boolValue;
        case MustBeFalse: return !value.boolValue;
        // The size test comes first because a value may hold an index beyond the choices known
        // when the predicate was built; such a value is not accepted.
        case EnumMembership: return value.enumIndex < acceptedChoices.size() && acceptedChoices[value.enumIndex];
        case Number: return number(value.floatValue);
        case None: break;
        }
        return false;
    }
};

// Expects a filter that passed isValid for this type. An empty filter, or a float text that cannot
// be parsed, leaves the kind at None.
TagCondition conditionFor(TagType const& type, QString const& filter)
{
    TagCondition condition;
    switch (type.kind)
    {
    case TagType::Bool:
        // The text is the BoolFilter number and not a truth value: "0" is With, so the tag must be
        // true.
        if (filter == QLatin1String("0"))
            condition.kind = TagCondition::MustBeTrue;
        else if (filter == QLatin1String("1"))
            condition.kind = TagCondition::MustBeFalse;
        break;
    case TagType::Enum:
        if (!filter.isEmpty())
        {
            condition.kind = TagCondition::EnumMembership;
            // With four choices and "0|2" this ends as true, false, true, false, so testing a
            // value is one lookup.
            condition.acceptedChoices.assign(type.enumValues.size(), false);
            // A valid state lists only existing choices.
            for (std::size_t choice : strToEnumIndices(filter))
                if (choice < condition.acceptedChoices.size())
                    condition.acceptedChoices[choice] = true;
        }
        break;
    case TagType::Float:
        if (std::optional<NumberCondition> number = funcFromFilter(filter))
        {
            condition.kind = TagCondition::Number;
            condition.number = *number;
        }
        break;
    }
    return condition;
}

// An empty part fails the conversion, so "0||2" is rejected, as is "3" when there are three
// choices. Callers must treat the empty filter themselves, since it would fail here.
bool isValidChoiceList(QString const& filter, std::size_t choiceCount)
{
    for (QString const& part : filter.split(QLatin1Char('|'), Qt::KeepEmptyParts))
    {
        bool ok = false;
        int const choice = part.toInt(&ok, 10);
        if (!ok || choice < 0 || std::size_t(choice) >= choiceCount)
            return false;
    }
    return true;
}

}    // namespace

QRegularExpression const& numberFilterExpression()
{
    return g_numberFilterExpression;
}

std::set<std::size_t> strToEnumIndices(QString const& text)
{
    std::set<std::size_t> indices;
    // Splitting an empty text with KeepEmptyParts yields one empty part, which would read as
    // choice 0.
    if (text.isEmpty())
        return indices;
    for (QString const& part : text.split(QLatin1Char('|'), Qt::KeepEmptyParts))
        indices.insert(std::size_t(part.toInt(nullptr, 10)));
    return indices;
}

// The set's order makes the text canonical: equal selections give equal strings, which operator==
// depends on. An empty set gives an empty string, so it means no condition, not that every value
// is rejected.
QString enumIndicesToStr(std::set<std::size_t> const& indices)
{
    QStringList parts;
    for (std::size_t index : indices)
        parts.append(QString::number(qulonglong(index)));
    return parts.join(QLatin1Char('|'));
}

TagFilterState::TagFilterState() = default;

TagFilterState::TagFilterState(TagFilterState const& other)
    : Configurable(), mustMatchAll(other.mustMatchAll), invert(other.invert), filters(other.filters)
{
}

TagFilterState& TagFilterState::operator=(TagFilterState const& other)
{
    mustMatchAll = other.mustMatchAll;
    invert = other.invert;
    filters = other.filters;
    return *this;
}

TagFilterState::~TagFilterState() = default;

void TagFilterState::configure(Properties const* properties)
{
    if (!properties)
        return;
    *this = TagFilterState();
    QString filter;
    // The list length doubles as the next key, so it must start at zero after the reset. Keys "0",
    // "1" and "3" give two strings, since "2" is missing.
    while (Utils::paramToQString(*properties, std::to_string(filters.size()).c_str(), filter))
        filters.push_back(filter);
    properties->param("mustMatchAll", mustMatchAll);
    properties->param("invert", invert);
}

void TagFilterState::configuration(Properties* properties) const
{
    if (!properties)
        return;
    // Empty strings are written too: a skipped key would make configure stop there and lose the
    // filters behind it.
    for (std::size_t i = 0; i < filters.size(); ++i)
        properties->setParam(std::to_string(i), filters[i].toStdString());
    properties->setParam("mustMatchAll", mustMatchAll);
    properties->setParam("invert", invert);
}

void TagFilterState::setBoolFilter(std::size_t index, BoolFilter filter)
{
    if (index >= filters.size())
        filters.resize(index + 1);
    switch (filter)
    {
    case With: filters[index] = QStringLiteral("0"); break;
    case Without: filters[index] = QStringLiteral("1"); break;
    case Any: filters[index].clear(); break;
    }
}

void TagFilterState::setEnumFilter(std::size_t index, std::set<std::size_t> const& choices)
{
    if (index >= filters.size())
        filters.resize(index + 1);
    filters[index] = enumIndicesToStr(choices);
}

void TagFilterState::setFloatFilter(std::size_t index, QString const& expression)
{
    if (index >= filters.size())
        filters.resize(index + 1);
    filters[index] = expression;
}

void TagFilterState::setInvert(bool value)
{
    invert = value;
}

void TagFilterState::setMatchAll()
{
    mustMatchAll = true;
}

void TagFilterState::setMatchAny()
{
    mustMatchAll = false;
}

void TagFilterState::setEmptyFilters(std::vector<TagType> const& tagTypes)
{
    filters.assign(tagTypes.size(), QString());
}

bool TagFilterState::isValid(std::vector<TagType> const& tagTypes) const
{
    if (filters.size() != tagTypes.size())
        return false;
    for (std::size_t i = 0; i < filters.size(); ++i)
    {
        QString const& filter = filters[i];
        switch (tagTypes[i].kind)
        {
        case TagType::Bool:
            if (!filter.isEmpty() && filter != QLatin1String("0") && filter != QLatin1String("1"))
                return false;
            break;
        case TagType::Enum:
            if (!filter.isEmpty() && !isValidChoiceList(filter, tagTypes[i].enumValues.size()))
                return false;
            break;
        case TagType::Float: break;
        }
    }
    return true;
}

bool TagFilterState::hasFilter() const
{
    for (QString const& filter : filters)
        if (!filter.isEmpty())
            return true;
    return false;
}

TagFilterState::MatchFunction TagFilterState::matchFunction(std::vector<TagType> const& tagTypes) const
{
    // The validity test also guarantees the loop below an entry in filters for each tag type.
    // Without any filter string the invert flag has no effect, so an inverted empty filter hides
    // nothing.
    if (!hasFilter() || !isValid(tagTypes))
        return [](std::vector<TagValue> const&) { return true; };

    std::vector<TagCondition> conditions;
    conditions.reserve(tagTypes.size());
    for (std::size_t i = 0; i < tagTypes.size(); ++i)
        conditions.push_back(conditionFor(tagTypes[i], filters[i]));

    return [conditions = std::move(conditions), matchAll = mustMatchAll, inverted = invert](std::vector<TagValue> const& values) {
        bool matched = false;
        if (values.size() == conditions.size())
        {
            matched = matchAll;
            for (std::size_t i = 0; i < conditions.size(); ++i)
            {
                TagCondition const& condition = conditions[i];
                if (condition.kind == TagCondition::None)
                    continue;
                // The first condition whose result differs from matchAll decides: a failed one
                // under all-of gives false, a satisfied one under any-of gives true. With any-of
                // and the results false, true, false the loop stops at the second and matched
                // becomes true.
                if (condition.satisfiedBy(values[i]) != matchAll)
                {
                    matched = !matchAll;
                    break;
                }
            }
        }
        // Comparing two bools with != acts as exclusive or: with invert on, the result flips.
        return matched != inverted;
    };
}

// Compares texts, not meanings: "> 5" and ">5" differ although they accept the same values.
bool TagFilterState::operator==(TagFilterState const& other) const
{
    return mustMatchAll == other.mustMatchAll && invert == other.invert && filters == other.filters;
}

}    // namespace Ombrelix
