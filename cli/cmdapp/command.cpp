/*
 * Turns a command's argument words into typed variables and writes its usage, help and error
 * texts. Registration stores the default and keeps the variable's address as a void pointer beside
 * its kind; TryParse finds the option by name, converts the value and writes through that pointer
 * as the kind says. Parse adds the error line, the failure action and the exit. The usage and help
 * texts read the invocation name when they are built.
 */
#include "cmdapp/command.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmdapp/app.h"

namespace cmdapp {

namespace {

using sys::Quoted;
using sys::RangeError;
using sys::SyntaxError;

// Integers in decimal, hexadecimal after "0x", or octal after a leading "0", with an optional sign.
sys::Result<int64_t> parseInt(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  // The size test asks for a digit after "0x"; the one below keeps a lone "0" decimal.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    base = 16;
    body.remove_prefix(2);
  } else if (body.size() > 1 && body[0] == '0') {
    base = 8;
    body.remove_prefix(1);
  }
  // For an empty range from_chars also stops at the end, so without this test "" and "-" would
  // pass as 0.
  if (body.empty() || body[0] == '+' || body[0] == '-') return sys::Fail(SyntaxError(s));
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, base);
  // Comes before the range test: from_chars consumes all the digits even on overflow, so a stray
  // character after too many digits is a syntax error.
  if (p != body.data() + body.size()) return sys::Fail(SyntaxError(s));
  if (ec == std::errc::result_out_of_range) return sys::Fail(RangeError(s));
  // The magnitude may reach 2^63 after a minus sign, but only 2^63 - 1 without one.
  if (neg ? v > uint64_t{1} << 63 : v > (uint64_t{1} << 63) - 1) return sys::Fail(RangeError(s));
  // Negating in unsigned arithmetic avoids signed overflow for 2^63. For 5, 0 - v wraps to 2^64 -
  // 5, which converts to -5.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// from_chars ignores the locale, so "1,5" stops at the comma and fails. It takes no leading plus,
// hence the strip, but it does accept "nan" and "inf", so a caller that needs a finite number must
// check.
sys::Result<double> parseFloat(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty() || body[0] == '+') return sys::Fail(SyntaxError(s));
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (p != body.data() + body.size() || ec == std::errc::invalid_argument) return sys::Fail(SyntaxError(s));
  if (ec == std::errc::result_out_of_range) return sys::Fail(RangeError(s));
  return v;
}

sys::Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return sys::Fail(SyntaxError(s));
}

}  // namespace

// The variable must outlive the set. When two names share one, the default registered last stands.
void FlagSet::Int(int64_t* var, std::string name, int64_t def) {
  *var = def;
  flags_.push_back({std::move(name), Kind::Int, var});
}
void FlagSet::Float(double* var, std::string name, double def) {
  *var = def;
  flags_.push_back({std::move(name), Kind::Float, var});
}
void FlagSet::String(std::string* var, std::string name, std::string def) {
  *var = std::move(def);
  flags_.push_back({std::move(name), Kind::String, var});
}
void FlagSet::Bool(bool* var, std::string name, bool def) {
  *var = def;
  flags_.push_back({std::move(name), Kind::Bool, var});
}

std::vector<std::string> FlagSet::Names() const {
  std::vector<std::string> names;
  for (const Flag& f : flags_) names.push_back(f.name);
  return names;
}

// The result points into flags_, so registering another option may invalidate it.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<std::string> FlagSet::Parse(const std::vector<std::string>& args) {
  auto rest = TryParse(args);
  if (rest) return *rest;
  // An empty message is a request for help, which gets no error line.
  if (!rest.error().msg.empty()) WriteError(rest.error().msg + "\n");
  if (Failure) Failure();
  // Reached when Failure is unset or returns, so a failed parse does not get back to the caller.
  std::exit(2);
}

// Values are stored as they are read, so after an error the options before it have already changed
// their variables.
sys::Result<std::vector<std::string>> FlagSet::TryParse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      i++;
      break;
    }
    i++;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return sys::Fail("bad flag syntax: " + arg);
    bool hasValue = false;
    std::string value;
    // Splits at the first "=", so "-i=a=b" gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    // The lookup comes first, so a command may register "h" or "help" as an option of its own.
    if (!f) {
      if (name == "help" || name == "h") return sys::Fail("");
      return sys::Fail("flag provided but not defined: -" + name);
    }
    if (f->kind == Kind::Bool) {
      bool v = true;
      if (hasValue) {
        auto b = parseBool(value);
        if (!b) return sys::Fail("invalid boolean value " + Quoted(value) + " for -" + name + ": " + b.error().msg);
        v = *b;
      }
      *static_cast<bool*>(f->var) = v;
      continue;
    }
    if (!hasValue) {
      if (i == args.size()) return sys::Fail("flag needs an argument: -" + name);
      // Takes the next word even if it starts with a dash, which lets "-c -5" work.
      value = args[i++];
    }
    auto bad = [&](const sys::Error& e) {
      return sys::Fail("invalid value " + Quoted(value) + " for flag -" + name + ": " + e.msg);
    };
    switch (f->kind) {
      case Kind::Int: {
        auto v = parseInt(value);
        if (!v) return bad(v.error());
        *static_cast<int64_t*>(f->var) = *v;
        break;
      }
      case Kind::Float: {
        auto v = parseFloat(value);
        if (!v) return bad(v.error());
        *static_cast<double*>(f->var) = *v;
        break;
      }
      // Only String gets here, since Bool was handled before the switch.
      default:
        *static_cast<std::string*>(f->var) = value;
    }
  }
  return std::vector<std::string>(args.begin() + static_cast<long>(i), args.end());
}

std::string Command::Name() const {
  size_t sp = UsageLine.find(' ');
  return sp == std::string::npos ? UsageLine : UsageLine.substr(0, sp);
}

namespace {
// Returns a view into s, so the text must outlive it.
std::string_view strip(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}
}  // namespace

void Command::Usage() const {
  std::string s = "usage: " + Invocation() + " " + UsageLine + "\n\n" + "Type '" + Invocation() + " help " + Name() +
                  "' for more information.\n";
  WriteError(s);
  std::exit(2);
}

void Command::Help(sys::Output& out) const {
  out.Write("usage:\n\n    " + Invocation() + " " + UsageLine + "\n\n");
  out.Write(strip(Long));
  out.Write("\n\n");
}

// Unlike Help, opens with the capitalized Short, which heads the section in the file.
void Command::Documentation(sys::Output& out) const {
  out.Write(capitalize(Short) + "\n\n");
  out.Write("Usage:\n\n    " + Invocation() + " " + UsageLine + "\n\n");
  out.Write(strip(Long));
  out.Write("\n\n");
}

// Returns instead of exiting, so that Run can still flush standard output.
int Failure(const Command& cmd, std::string_view msg) {
  WriteError(cmd.Name() + ": " + std::string(msg) + "\n");
  return 1;
}

bool WriteError(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\0') out += "\\0";
    else out.push_back(c);
  }
  // Writes by length in one call, and flushes so that a late failure shows in the result.
  return std::fwrite(out.data(), 1, out.size(), stderr) == out.size() && std::fflush(stderr) == 0;
}

}  // namespace cmdapp
