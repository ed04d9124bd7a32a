#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace Ombrelix::Utils {

/// The error side of an Expected, wrapped so that a value and an error of the same type stay apart.
template <class E>
struct Unexpected
{
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> makeUnexpected(E&& error)
{
    return {std::forward<E>(error)};
}

/// Thrown when the side of an Expected that is read is not the one it holds.
class BadExpectedAccess : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

/// Either a value or an error: the result of fallible loads, requests and parsing.
template <class T, class E = std::string>
class Expected
{
public:
    using value_type = T;
    using error_type = E;

    template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Expected>, int> = 0>
    Expected(U&& value) : m_content(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    template <class G>
    Expected(Unexpected<G> error) : m_content(std::in_place_index<1>, std::move(error.error))
    {
    }

    bool hasValue() const { return m_content.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() &
    {
        check(true);
        return std::get<0>(m_content);
    }
    T const& value() const&
    {
        check(true);
        return std::get<0>(m_content);
    }
    T&& value() &&
    {
        check(true);
        return std::get<0>(std::move(m_content));
    }
    E const& error() const
    {
        check(false);
        return std::get<1>(m_content);
    }
    E& error()
    {
        check(false);
        return std::get<1>(m_content);
    }

    template <class U>
    T valueOr(U&& fallback) const&
    {
        return hasValue() ? std::get<0>(m_content) : static_cast<T>(std::forward<U>(fallback));
    }

    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

private:
    void check(bool wantValue) const
    {
        if (hasValue() != wantValue)
            throw BadExpectedAccess(wantValue ? "Expected holds an error, not a value" : "Expected holds a value, not an error");
    }

    std::variant<T, E> m_content;
};

/// Success without a value, or the error.
template <class E>
class Expected<void, E>
{
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    Expected(Unexpected<G> error) : m_error(std::move(error.error)), m_failed(true)
    {
    }

    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }
    E const& error() const
    {
        if (!m_failed)
            throw BadExpectedAccess("Expected holds success, not an error");
        return m_error;
    }

private:
    E m_error{};
    bool m_failed = false;
};

}    // namespace Ombrelix::Utils
