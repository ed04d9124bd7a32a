#pragma once

#include <initializer_list>
#include <type_traits>

namespace Ombrelix {

/// A set of bits named by the enumerators of `E`, stored as an integer.
template <class E>
class Flags
{
    static_assert(std::is_enum_v<E>, "Flags are made of an enumeration");

public:
    constexpr Flags() = default;
    constexpr Flags(E flag) : m_value(static_cast<int>(flag)) {}
    /// From a stored or literal bit mask, for example 7 for the first three bits.
    constexpr Flags(int value) : m_value(value) {}
    constexpr Flags(std::initializer_list<E> flags)
    {
        for (E flag : flags)
            m_value |= static_cast<int>(flag);
    }

    constexpr int toInt() const { return m_value; }

    /// True when every bit of `flag` is set (false for a flag without bits).
    constexpr bool test(E flag) const
    {
        int bits = static_cast<int>(flag);
        return bits != 0 && (m_value & bits) == bits;
    }
    constexpr bool testAny(Flags other) const { return (m_value & other.m_value) != 0; }

    constexpr Flags& set(E flag, bool on = true)
    {
        m_value = on ? (m_value | static_cast<int>(flag)) : (m_value & ~static_cast<int>(flag));
        return *this;
    }
    constexpr Flags& unset(E flag) { return set(flag, false); }

    constexpr Flags operator|(Flags other) const { return Flags(m_value | other.m_value); }
    constexpr Flags operator&(Flags other) const { return Flags(m_value & other.m_value); }
    constexpr Flags operator^(Flags other) const { return Flags(m_value ^ other.m_value); }
    constexpr Flags operator~() const { return Flags(~m_value); }
    constexpr Flags& operator|=(Flags other) { return *this = *this | other; }
    constexpr Flags& operator&=(Flags other) { return *this = *this & other; }
    constexpr Flags& operator^=(Flags other) { return *this = *this ^ other; }
    constexpr bool operator==(Flags other) const { return m_value == other.m_value; }
    constexpr bool operator!=(Flags other) const { return m_value != other.m_value; }

    constexpr explicit operator bool() const { return m_value != 0; }

private:
    int m_value = 0;
};

}    // namespace Ombrelix
