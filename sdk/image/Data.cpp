/*
 * Converts modalities to and from text through one table indexed by the enum value, and implements
 * the destruction signal and the deep copy of data items.
 */
#include "sdk/image/Data.h"

#include <array>
#include <cctype>

namespace Ombrelix {

namespace {

constexpr std::array<char const*, 9> modalityNames = {"NA", "XRAY", "CT", "MRI", "ULTRASOUND", "VIDEO", "NM", "OCT", "LABEL"};

}    // namespace

std::string Data::modalityString(Modality modality)
{
    // A negative value wraps to a huge index, so it fails the range check too.
    auto index = std::size_t(modality);
    return index < modalityNames.size() ? modalityNames[index] : modalityNames[0];
}

Data::Modality Data::stringToModality(std::string const& text)
{
    std::string upper;
    for (char c : text)
        upper += char(std::toupper(static_cast<unsigned char>(c)));
    // "mri" and "3" both give MRI, whose index is 3; "03" matches nothing and gives NA.
    for (std::size_t index = 0; index < modalityNames.size(); ++index)
        if (upper == modalityNames[index] || upper == std::to_string(index))
            return Modality(index);
    return Modality::NA;
}

Data::Data() : m_components(this) {}

Data::~Data()
{
    destroyed.emitSignal(this);
}

void Data::copyDataFrom(Data const& other)
{
    m_name = other.m_name;
    m_modality = other.m_modality;
    m_properties = other.m_properties;
    m_components.copyFrom(other.m_components);
}

}    // namespace Ombrelix
