#pragma once

#include "model/TagSystem.h"
#include "sdk/core/Configurable.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class QJsonArray;

namespace Ombrelix {

class Properties;

/// One dataset's tag values, value i belonging to tag i of the bound `TagSystem`.
///
/// Every change keeps one value per tag and enum indices below their tag's number of choices (except between the
/// system's replacement of its list and the rewrite of the values with the system's transform).
/// Project-file group "tags": one key per tag, named by its identifier (bool, unsigned choice index, float).
class TagValues : public Configurable
{
public:
    /// Starts with one default value per current tag.
    explicit TagValues(TagSystem const& system);

    TagSystem const& tagSystem() const { return m_system; }

    /// A copy of tag i, or a default-constructed tag when i is out of range.
    TagType type(std::size_t i) const;

    /// Stores `value` when i is in range, `kind` is absent or tag i's kind, and an enum index is below the choices.
    bool setTag(std::size_t i, TagValue value, std::optional<TagType::Kind> kind);
    bool setTag(std::size_t i, TagValue value);
    bool setBool(std::size_t i, bool value);
    bool setEnum(std::size_t i, std::size_t choice);
    bool setFloat(std::size_t i, float value);

    // Getters give the fallback (all zero, false, 0, empty) when their condition fails; `ok` (may be null) says which.
    TagValue getTag(std::size_t i, bool* ok, std::optional<TagType::Kind> kind) const;
    TagValue getTag(std::size_t i, bool* ok = nullptr) const;
    bool getBool(std::size_t i, bool* ok = nullptr) const;
    std::size_t getEnum(std::size_t i, bool* ok = nullptr) const;
    QString getEnumName(std::size_t i, bool* ok = nullptr) const;
    float getFloat(std::size_t i, bool* ok = nullptr) const;

    std::vector<TagValue> const& values() const { return m_values; }
    /// False (logged, nothing changes) for a wrong number of values or an enum index out of range.
    bool setValues(std::vector<TagValue> values);
    bool areValuesDefault() const;

    /// Compares the typed values, read by the kinds of this side's system.
    bool operator==(TagValues const& other) const;
    bool operator!=(TagValues const& other) const { return !(*this == other); }

    /// Reads the "tags" group; throws std::runtime_error "Enum value is out-of-bound".
    void configure(Properties const* group) override;
    void configuration(Properties* group) const override;
    /// Reads the "tags" array of a server dataset; throws std::runtime_error and leaves the values unchanged on the
    /// first fault.
    void configureFromRemote(QJsonArray const& tags);

private:
    TagSystem const& m_system;
    std::vector<TagValue> m_values;
};

}    // namespace Ombrelix
