#pragma once

#include "model/TagSystem.h"
#include "sdk/core/Configurable.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <set>
#include <vector>

class QRegularExpression;

namespace Ombrelix {

class Properties;

/// A filter over one dataset's tag values: one filter string per tag type of the project, combined all-of or any-of,
/// optionally inverted.
///
/// Filter strings by the kind of their tag: bool "0" (must be true), "1" (must be false); enum a choice list such as
/// "0|2" (the value's choice index is one of them); float a number expression: "> 5", "x>=2.5", "x != -1" or a range
/// "1 < x <= 5" (both operators pointing the same way). An empty string places no condition on its tag.
///
/// Property group: the filter strings as parameters "0", "1", ... (empty ones included), then "mustMatchAll" and
/// "invert".
class TagFilterState : public Configurable
{
public:
    /// The stored strings of a bool filter are these values in decimal; `Any` is the empty string.
    enum BoolFilter : int
    {
        With = 0,
        Without = 1,
        Any = 2
    };

    using MatchFunction = std::function<bool(std::vector<TagValue> const&)>;

    /// Match-all on, invert off, no filter strings.
    TagFilterState();
    TagFilterState(TagFilterState const& other);
    TagFilterState& operator=(TagFilterState const& other);
    ~TagFilterState() override;

    /// Resets to the defaults, then reads "0", "1", ... up to the first missing key, "mustMatchAll" and "invert".
    /// A null group changes nothing.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    // The setters grow the list with empty strings up to `index` when needed.
    /// A value outside the enumeration leaves the entry as it is.
    void setBoolFilter(std::size_t index, BoolFilter filter);
    void setEnumFilter(std::size_t index, std::set<std::size_t> const& choices);
    /// Stores the text unchanged; a text that is no number expression places no condition.
    void setFloatFilter(std::size_t index, QString const& expression);
    void setInvert(bool invert);
    void setMatchAll();
    void setMatchAny();
    /// One empty string per tag type; the flags stay.
    void setEmptyFilters(std::vector<TagType> const& tagTypes);

    /// One string per tag type, bool strings "", "0" or "1", choice lists of existing choices only.
    bool isValid(std::vector<TagType> const& tagTypes) const;
    /// At least one filter string is non-empty.
    bool hasFilter() const;
    /// The predicate of the current state for these tag types; it accepts everything when the state has no filter
    /// or is not valid for them. All parsing happens here: calling the predicate neither parses nor allocates, and
    /// it stays usable after the state changes.
    MatchFunction matchFunction(std::vector<TagType> const& tagTypes) const;

    bool operator==(TagFilterState const& other) const;
    bool operator!=(TagFilterState const& other) const { return !(*this == other); }

    bool mustMatchAll = true;
    bool invert = false;
    /// One string per tag index, in the order of the project's tag types.
    std::vector<QString> filters;
};

/// The choice indices of a choice list: parts split at "|" (empty parts kept), each read in base 10, 0 when it is
/// no number; repeats collapse. Empty for an empty text.
std::set<std::size_t> strToEnumIndices(QString const& text);
/// The indices ascending in base 10, joined by "|".
QString enumIndicesToStr(std::set<std::size_t> const& indices);
/// The compiled number-expression pattern of float filters; groups 1-3 the single form (whole, operator, number),
/// groups 4-8 the range form (whole, first number, first operator, second operator, second number).
QRegularExpression const& numberFilterExpression();

}    // namespace Ombrelix
