// meta.xml, the descriptor of a Darwin Core Archive, through expat: of it only the core file matters (its
// location, field separator and enclosure, header lines and the terms of its indexed fields).
#include <cctype>
#include <charconv>
#include <string>

#include <expat.h>
#include <fmt/format.h>

#include "occurrence/occurrence.h"

namespace occurrence {

namespace {

// Element names without their namespace: expat is run without namespace processing, so a prefixed
// "dwc:core" arrives whole.
std::string_view local(const char* name) {
  std::string_view s(name);
  size_t c = s.rfind(':');
  return c == std::string_view::npos ? s : s.substr(c + 1);
}

const char* attr(const char** atts, std::string_view name) {
  for (int i = 0; atts[i]; i += 2)
    if (local(atts[i]) == name) return atts[i + 1];
  return nullptr;
}

struct parse {
  Core core;
  int depth = 0;       // depth inside <core>, 0 outside
  bool cores = false;  // a core element was met
  bool inLocation = false;
  bool haveLocation = false;
  std::string text;
  std::string err;
};

// A separator or enclosure as meta.xml writes it: one character, or the escape "\t".
bool character(std::string_view s, char& out) {
  if (s == "\\t" || s == "\t") out = '\t';
  else if (s.size() == 1) out = s[0];
  else return false;
  return true;
}

void XMLCALL start(void* data, const char* name, const char** atts) {
  auto* p = static_cast<parse*>(data);
  if (!p->err.empty()) return;
  std::string_view el = local(name);
  if (p->depth == 0) {
    if (el != "core") return;
    if (p->cores) {
      p->err = "more than one core";
      return;
    }
    p->cores = true;
    p->depth = 1;
    // Not given, the separator is a comma and the enclosure a double quote, as the Darwin Core text guide
    // has it. A tab-separated file so read stops the import at its first row, which lacks the columns
    // meta.xml gives, rather than lose every record.
    p->core.separator = ',';
    p->core.defaultSeparator = true;
    if (const char* s = attr(atts, "fieldsTerminatedBy")) {
      p->core.defaultSeparator = false;
      if (!character(s, p->core.separator))
        p->err = fmt::format("field separator {} is not one character", sys::Quoted(s));
    }
    // An empty enclosure, as GBIF writes for its tab-separated archives, is none.
    const char* enc = attr(atts, "fieldsEnclosedBy");
    if (!enc) enc = "\"";
    if (*enc && p->err.empty()) {
      char c = 0;
      if (!character(enc, c))
        p->err = fmt::format("field enclosure {} is not one character", sys::Quoted(enc));
      else if (c == p->core.separator || c == '\n' || c == '\r')
        p->err = fmt::format("field enclosure {}{} is the field separator or a line end", sys::Quoted(enc),
                             attr(atts, "fieldsEnclosedBy") ? "" : " (the default: fieldsEnclosedBy is not given)");
      else
        p->core.enclosure = c;
    }
    if (const char* s = attr(atts, "encoding"); s && p->err.empty()) {
      std::string e;
      for (const char* c = s; *c; c++)
        if (*c != '-' && *c != '_' && *c != ' ')
          e.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
      if (e.empty() || e == "utf8" || e == "usascii" || e == "ascii")  // ASCII is UTF-8's first half
        p->core.encoding = Core::Encoding::Utf8;
      else if (e == "iso88591" || e == "latin1" || e == "l1")
        p->core.encoding = Core::Encoding::Latin1;
      else if (e == "windows1252" || e == "cp1252")
        p->core.encoding = Core::Encoding::Windows1252;
      else
        p->err = fmt::format("encoding {} of the core file is not read here (UTF-8, ISO-8859-1 and windows-1252 are)",
                             sys::Quoted(s));
    }
    if (const char* s = attr(atts, "ignoreHeaderLines")) {
      std::string_view v(s);
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), p->core.headerLines);
      if (ec != std::errc() || ptr != v.data() + v.size() || p->core.headerLines < 0)
        p->err = fmt::format("ignoreHeaderLines {} is not a count", sys::Quoted(s));
    }
    return;
  }
  p->depth++;
  if (el == "location") {
    // A core may be split over several files; reading the first alone would lose the others' records.
    if (p->haveLocation) {
      p->err = "the core is split over more than one file (<location> stands twice), which is not read here";
      return;
    }
    p->inLocation = true;
    p->text.clear();
  } else if (el == "field") {
    const char* index = attr(atts, "index");
    const char* term = attr(atts, "term");
    if (const char* def = attr(atts, "default"); def && *def && term) p->core.defaults.emplace_back(term, def);
    if (!index) return;  // a default value for every row: no column of the file
    std::string_view v(index);
    int i = -1;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
    if (ec != std::errc() || ptr != v.data() + v.size() || i < 0) {
      p->err = fmt::format("field index {} is not a number", sys::Quoted(index));
      return;
    }
    if (term) p->core.fields.emplace_back(i, term);
  }
}

void XMLCALL end(void* data, const char*) {
  auto* p = static_cast<parse*>(data);
  if (p->depth == 0) return;
  if (p->inLocation) {
    p->inLocation = false;
    p->haveLocation = true;
    // Trimmed: <location> is often written on lines of its own.
    size_t a = p->text.find_first_not_of(" \t\r\n"), b = p->text.find_last_not_of(" \t\r\n");
    p->core.location = a == std::string::npos ? "" : p->text.substr(a, b - a + 1);
  }
  p->depth--;
}

void XMLCALL chars(void* data, const char* s, int len) {
  auto* p = static_cast<parse*>(data);
  if (p->inLocation) p->text.append(s, static_cast<size_t>(len));
}

}  // namespace

sys::Result<Core> ParseMeta(std::string_view xml) {
  parse p;
  XML_Parser x = XML_ParserCreate(nullptr);
  if (!x) return sys::Fail("out of memory");
  XML_SetUserData(x, &p);
  XML_SetElementHandler(x, start, end);
  XML_SetCharacterDataHandler(x, chars);
  bool ok = XML_Parse(x, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  std::string why;
  if (!ok)
    why = fmt::format("not well-formed XML (line {}: {})", XML_GetCurrentLineNumber(x),
                      XML_ErrorString(XML_GetErrorCode(x)));
  XML_ParserFree(x);
  if (!ok) return sys::Fail(why);
  if (!p.err.empty()) return sys::Fail(p.err);
  if (!p.cores) return sys::Fail("no core file");
  if (p.core.location.empty()) return sys::Fail("the core names no file");
  return p.core;
}

std::string_view LocalName(std::string_view term) {
  size_t c = term.find_last_of("/:#");
  return c == std::string_view::npos ? term : term.substr(c + 1);
}

}  // namespace occurrence
