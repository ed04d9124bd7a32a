/*
 * Extracts a few chosen attributes from a DICOMweb listing without building the JSON document in
 * memory. The JSON library reports each token to a reader, which tracks its place by nesting depth
 * and a few flags and stores a text only at the first value of a wanted attribute. Opening an
 * entry first draws on the caller's budget. Any refusal stops the parse, and parseJsonListing()
 * returns its reason in place of the entries.
 */
#include "sdk/dicom/DicomJsonListing.h"

#include "sdk/dicom/ListingBudget.h"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <optional>

namespace Ombrelix::Dicom {

namespace {

/// Depths of the DICOM JSON model, counted in open arrays and objects.
enum Depth : int
{
    // For [{"0020000D": {"vr": "UI", "Value": ["1.2"]}}] the outer array is depth 1, the entry 2,
    // the attribute 3 and the array holding "1.2" 4. Depth 5 is reached when a value is itself an
    // object, such as a person name.
    ListingArray = 1,
    EntryObject = 2,
    AttributeObject = 3,
    ValueArray = 4,
    FirstValueObject = 5,
};

/// Follows the parser's events, keeping only the values asked for. Returning false stops the parser at once.
class ListingReader : public nlohmann::json_sax<nlohmann::json>
{
public:
    // Both arguments are kept as references and must outlive the reader.
    ListingReader(std::vector<std::string> const& tags, ListingBudget& budget) : m_tags(tags), m_budget(budget) {}

    std::vector<JsonEntry> take() { return std::move(m_entries); }
    /// Why the answer was refused; empty when it was not.
    std::string const& refusal() const { return m_refusal; }

    // Null, booleans and binary values count as empty text, so they still take the place of a
    // first value.
    bool null() override { return scalar({}); }
    bool boolean(bool) override { return scalar({}); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
    bool number_float(number_float_t value, string_t const&) override { return scalar(fmt::format("{}", value)); }
    bool string(string_t& value) override
    {
        // A person name's text lies one level below the value array, where scalar() stores
        // nothing, so it is stored here.
        if (m_depth == FirstValueObject && m_inPersonName && m_alphabetic)
            setText(value);
        return scalar(std::move(value));
    }
    bool binary(binary_t&) override { return scalar({}); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        // A key means something only at its own depth, so a tag or a "Value" inside a nested
        // sequence is not mistaken for one of the entry. A tag not asked for clears the attribute,
        // and setText() then drops its values.
        if (m_depth == EntryObject)
            m_attribute = std::find(m_tags.begin(), m_tags.end(), name) != m_tags.end() ? name : std::string();
        else if (m_depth == AttributeObject)
            m_valueKey = name == "Value";
        else if (m_depth == FirstValueObject)
            m_alphabetic = name == "Alphabetic";
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override
    {
        return refuse("it is not valid JSON");
    }

private:
    bool refuse(std::string reason)
    {
        // The first reason is kept, as it names the actual cause.
        if (m_refusal.empty())
            m_refusal = std::move(reason);
        return false;
    }

    void setText(std::string const& text)
    {
        // An attribute is set only inside an entry, so there is always a last entry to write to.
        if (!m_attribute.empty())
            m_entries.back()[m_attribute] = text;
    }

    /// A value that is no array or object.
    bool scalar(std::string const& text)
    {
        if (m_depth < EntryObject)
            return refuse("it is not a JSON array of objects");
        // The index advances with each value of the array: of ["A", "B"] only "A" is stored.
        if (m_depth == ValueArray && m_inValueArray && m_valueIndex++ == 0)
            setText(text);
        return true;
    }

    bool open(bool object)
    {
        int const depth = m_depth + 1;
        // Checked before any state changes; with a limit of 64, the 65th open array or object is
        // refused.
        if (depth > maximumJsonDepth)
            return refuse(fmt::format("it nests deeper than {} levels", maximumJsonDepth));
        if ((depth == ListingArray && object) || (depth == EntryObject && !object))
            return refuse("it is not a JSON array of objects");
        if (depth == EntryObject)
        {
            // The budget is asked before the entry is added, so a refused entry takes no memory.
            if (auto const fits = m_budget.takeEntries(1); !fits)
                return refuse(fits.error());
            m_entries.emplace_back();
        }
        else if (depth == AttributeObject)
            m_valueKey = false;
        else if (depth == ValueArray)
        {
            // Only an array directly under the key "Value" counts; an object at this depth does
            // not.
            m_inValueArray = m_valueKey && !object;
            m_valueIndex = 0;
        }
        else if (depth == FirstValueObject && m_inValueArray)
        {
            // Objects count as values too, so only a name in first place is read.
            m_inPersonName = object && m_valueIndex == 0;
            m_alphabetic = false;
            ++m_valueIndex;
        }
        m_depth = depth;
        return true;
    }

    bool close()
    {
        if (m_depth == ValueArray)
            m_inValueArray = false;
        else if (m_depth == FirstValueObject)
            m_inPersonName = m_alphabetic = false;
        else if (m_depth == EntryObject)
            m_attribute.clear();
        --m_depth;
        return true;
    }

    std::vector<std::string> const& m_tags;
    ListingBudget& m_budget;
    std::vector<JsonEntry> m_entries;
    std::string m_refusal;
    int m_depth = 0;
    /// The tag of the attribute being read, when it is one asked for.
    std::string m_attribute;
    bool m_valueKey = false;
    bool m_inValueArray = false;
    std::size_t m_valueIndex = 0;
    bool m_inPersonName = false;
    bool m_alphabetic = false;
};

}    // namespace

Utils::Expected<std::vector<JsonEntry>> parseJsonListing(std::string_view answer, std::vector<std::string> const& tags, ListingBudget& budget)
{
    ListingReader reader(tags, budget);
    // The whole text must be one JSON value: an empty answer or trailing text is an error.
    bool const parsed = nlohmann::json::sax_parse(answer.begin(), answer.end(), &reader);
    if (!parsed)
        return Utils::makeUnexpected(reader.refusal().empty() ? std::string("it is not valid JSON") : reader.refusal());
    return reader.take();
}

}    // namespace Ombrelix::Dicom
