// Errors travel as values: a message text, prefixed by each layer on its way up.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace sys {

struct Error {
  std::string msg;
};

template <class T>
using Result = std::expected<T, Error>;

// Fail("x") converts to any Result<T> holding the error "x". Kept out of line: it is never on a hot path,
// and GCC 12 inlining it at link time takes the moves of short messages for overflows.
[[gnu::noinline, gnu::cold]] inline std::unexpected<Error> Fail(std::string msg) {
  return std::unexpected(Error{std::move(msg)});
}

// A value in double quotes, with backslash escapes for quotes, backslashes and control characters, so a
// message shows exactly what the input held.
std::string Quoted(std::string_view s);

// The number parsers' reasons: `parsing "x": invalid syntax` and `parsing "x": value out of range`.
std::string SyntaxError(std::string_view s);
std::string RangeError(std::string_view s);

// Prefix adds context in front of an error's text: Prefix(e, "(tree) row 3: ").
inline std::unexpected<Error> Prefix(const Error& e, std::string_view prefix) {
  return std::unexpected(Error{std::string(prefix) + e.msg});
}

}  // namespace sys
