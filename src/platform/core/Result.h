#pragma once

#include "platform/core/Error.h"

#include <optional>
#include <utility>
#include <variant>

namespace vornakel {

// What a call that may fail gives back: its value, or the error that stopped it. The type is [[nodiscard]], so a
// failure cannot be dropped by accident; a caller that means to ignore one says why, next to
// `std::ignore = call();`. The error is the program's `Error`, or a layer's own error type where its callers
// read more than a code and a text (the photo-editor plug-in's requests).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_outcome(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Only when hasValue().
    const T& value() const& { return std::get<0>(m_outcome); }
    T& value() & { return std::get<0>(m_outcome); }
    T&& value() && { return std::get<0>(std::move(m_outcome)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    T valueOr(T fallback) const& { return hasValue() ? value() : std::move(fallback); }

    // Only when !hasValue().
    const E& error() const { return std::get<1>(m_outcome); }
    // The error if there is one, for completions that report an optional error.
    std::optional<E> failure() const { return hasValue() ? std::nullopt : std::optional<E>(error()); }

private:
    std::variant<T, E> m_outcome;
};

// A call that gives nothing back but may fail.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}

    bool hasValue() const { return !m_error; }
    explicit operator bool() const { return hasValue(); }
    // Only when !hasValue().
    const E& error() const { return *m_error; }
    const std::optional<E>& failure() const { return m_error; }

private:
    std::optional<E> m_error;
};

} // namespace vornakel
