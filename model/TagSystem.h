#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"

#include <QColor>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QJsonArray;

namespace Ombrelix {

class Properties;

/// One dataset's value of one tag; the tag's kind says which member is meaningful. All bits zero is every tag's
/// default (false, the first choice, 0.0). Writers store a bool as the whole 8 bytes 0 or 1 and a float with the
/// upper four bytes zero.
union TagValue
{
    bool boolValue;
    std::uint64_t enumIndex = 0;
    float floatValue;

    static TagValue fromBool(bool value);
    static TagValue fromEnum(std::uint64_t index);
    static TagValue fromFloat(float value);
};
static_assert(sizeof(TagValue) == 8, "a tag value is 8 bytes");

/// Turns one dataset's tag values from the old layout of a tag list into the new one.
using TagValueTransform = std::function<std::vector<TagValue>(std::vector<TagValue> const&)>;

/// One tag definition: a named bool, enum or float attribute that every dataset of a project carries.
struct TagType
{
    enum Kind : std::int32_t
    {
        Bool = 0,
        Enum = 1,
        Float = 2
    };

    /// One choice of an enum tag.
    struct EnumValue
    {
        QString name;
        /// Unique among all tags and choices of a project.
        QString id;

        bool operator==(EnumValue const& other) const { return name == other.name && id == other.id; }
        bool operator!=(EnumValue const& other) const { return !(*this == other); }
    };

    /// A tag with a fresh identifier, no name, an invalid colour, unlocked; the kind is Bool until a creator sets it.
    TagType();

    QString name;
    QColor color;
    /// Stays when the tag is renamed, recoloured or moved: values follow tags by it.
    QString id;
    /// Value editors show the tag but do not let users change its values.
    bool locked = false;
    Kind kind = Bool;
    /// The choices of an enum tag in display order; empty for the other kinds.
    std::vector<EnumValue> enumValues;

    bool operator==(TagType const& other) const;
    bool operator!=(TagType const& other) const { return !(*this == other); }

    TagValue defaultTagValue() const { return TagValue{}; }
    /// Appends a choice with a fresh identifier to an enum tag; does nothing for the other kinds.
    void appendNewEnumValue(QString name);
};

/// The project's list of tag definitions.
///
/// The list is replaced only as a whole through `defineNewTags`, which installs only consistent lists and hands the
/// holders of tag values a transform that carries their values to the new layout, following tags and enum choices
/// by identifier. Every other editing operation builds a modified copy and goes through it.
///
/// Project-file group "tagTypes": one sub-group per tag with "name", "id", "color" ("#rrggbb"), "locked", "kind"
/// ("bool", "enum" or "float") and, for enum tags, one sub-group "enumValue" per choice with "name" and "id".
class TagSystem : public Configurable
{
public:
    struct RemovedTagInfo
    {
        /// Names of current tags that a proposed list drops, in current order.
        std::vector<QString> removedTags;
        /// (choice name, tag name) of the choices that a proposed list drops from enum tags that stay.
        std::vector<std::pair<QString, QString>> removedEnumValues;
    };

    TagSystem() = default;

    /// Before a replacement; `tagTypes()` still returns the old list.
    Signal<> tagTypesAboutToChange;
    /// After a replacement, with the transform from the old value layout to the new one.
    Signal<TagValueTransform const&> tagTypesChanged;

    std::vector<TagType> const& tagTypes() const { return m_tagTypes; }
    std::optional<std::size_t> tagIndexById(QString const& id) const;
    /// The first tag of that name.
    std::optional<std::size_t> tagIndexByName(QString const& name) const;
    std::vector<TagValue> defaultTagValues() const;

    /// Enum tags have choices and the others none; all tag and choice identifiers are non-empty and unique together.
    bool checkConsistency() const;
    RemovedTagInfo getRemovedTagInfo(std::vector<TagType> const& proposed) const;

    /// Installs `newTags`. False, changing and emitting nothing, for an inconsistent list or one that changes the
    /// kind of an existing identifier; true without signals for a list equal to the current one.
    bool defineNewTags(std::vector<TagType> newTags);
    /// Inserts a complete tag at `index` (the count appends). False for a bad index, an empty name or identifier,
    /// wrong choices for its kind or an identifier already in use; otherwise true, also when the list is rejected.
    bool addNewTag(std::size_t index, TagType tag);
    bool appendNewBoolTag(QString name, QColor color);
    bool appendNewEnumTag(QString name, QColor color, std::vector<QString> valueNames);
    bool appendNewFloatTag(QString name, QColor color);
    /// Takes name, colour and (enum) choices of `tag`; identifier and locked flag stay. The kind cannot change.
    bool changeTag(std::size_t index, TagType const& tag);
    bool changeTag(QString const& id, TagType const& tag);
    /// Moves the tag at `from` so that it ends at index `to`.
    bool moveTag(std::size_t from, std::size_t to);
    bool moveTag(QString const& id, std::size_t to);
    bool deleteTag(std::size_t index);
    bool deleteTag(QString const& id);

    /// Reads the "tagTypes" group; throws std::runtime_error "Invalid tag type" or "Invalid tags configuration".
    void configure(Properties const* group) override;
    void configuration(Properties* group) const override;
    /// Reads the project's server "tags" array; throws std::runtime_error "Invalid tag type", "Missing tag type
    /// details", "Invalid empty tag value" or "Missing possible values in enum tag". A choice of a tag already defined
    /// keeps its identifier while its text stays (the server names choices by text); other choices get fresh ones.
    void configureFromRemote(QJsonArray const& tags);

private:
    std::vector<TagType> m_tagTypes;
};

}    // namespace Ombrelix
