// Errors travel as values: a message text, prefixed by each layer on its way up.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace sys {

struct Error {
  std::string msg;
};

template <class T>
using Result = std::expected<T, Error>;

// Fail("x") converts to any Result<T> holding the error "x".
inline std::unexpected<Error> Fail(std::string msg) { return std::unexpected(Error{std::move(msg)}); }

// Prefix adds context in front of an error's text: Prefix(e, "(tree) row 3: ").
inline std::unexpected<Error> Prefix(const Error& e, std::string_view prefix) {
  return std::unexpected(Error{std::string(prefix) + e.msg});
}

}  // namespace sys
