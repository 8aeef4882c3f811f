// Tree files: NEXUS blocks and translate tables, several trees per file, the choice of trees to keep and
// rooting on an outgroup. The trees themselves are read by the one parenthetical reader of tree/.
#include "treefile/treefile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "tsv/tsv.h"

namespace treefile {

namespace {

// Names as both readers compare them: underscores are blanks, runs of white space one blank.
std::string nameKey(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c == '_') c = ' ';
  return tsv::NormalizeSpace(r);
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

sys::Result<int64_t> parseCount(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0) return sys::Fail("");
  return v;
}

// Where the comment that opens at pos ends (after its matching "]", nested ones included); npos when it
// never closes.
size_t commentEnd(std::string_view s, size_t pos) {
  int depth = 0;
  for (; pos < s.size(); pos++) {
    if (s[pos] == '[') depth++;
    else if (s[pos] == ']' && --depth == 0) return pos + 1;
  }
  return std::string_view::npos;
}

// Past the comment at pos, or to the end when it never closes.
size_t skipComment(std::string_view s, size_t pos) { return std::min(commentEnd(s, pos), s.size()); }

// NEXUS words, quoted names, text in double quotes and punctuation, with white space and [comments] between
// them.
struct token {
  enum Kind { End, Word, Quoted, Text, Punct } kind = End;
  std::string text;
  size_t at = 0;
  bool is(char c) const { return kind == Punct && text[0] == c; }
  bool word(std::string_view w) const { return kind == Word && iequal(text, w); }
};

constexpr std::string_view kPunct = "(){}[]/\\,;:=*'\"`<>";

class lexer {
 public:
  explicit lexer(std::string_view s) : s_(s) {}

  // Steps over white space and comments.
  sys::Result<void> skip() {
    while (pos_ < s_.size()) {
      if (s_[pos_] == '[') {
        size_t end = commentEnd(s_, pos_);
        if (end == std::string_view::npos) return fail(pos_, "comment without its closing \"]\"");
        pos_ = end;
        continue;
      }
      size_t i = pos_;
      if (!tsv::IsSpace(tsv::DecodeUtf8(s_, i))) break;
      pos_ = i;
    }
    return {};
  }

  sys::Result<token> next() {
    if (auto ok = skip(); !ok) return std::unexpected(ok.error());
    token t;
    t.at = pos_;
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    if (c == '\'') {
      t.kind = token::Quoted;
      for (pos_++;; pos_++) {
        if (pos_ >= s_.size()) return fail(t.at, "quoted name without its closing quote");
        if (s_[pos_] == '\'') {
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') pos_++;  // '' is one quote
          else break;
        }
        t.text.push_back(s_[pos_]);
      }
      pos_++;
      return t;
    }
    // Other programs' blocks hold settings and notes in double quotes (FigTree's set title.text="Smith's
    // beeches"): an apostrophe there opens no quoted name. A double quote not closed on its line is
    // punctuation, so a stray one cannot swallow the blocks that follow.
    if (c == '"') {
      size_t close = s_.find_first_of("\"\r\n", pos_ + 1);
      if (close != std::string_view::npos && s_[close] == '"') {
        t.kind = token::Text;
        t.text = std::string(s_.substr(pos_, close + 1 - pos_));
        pos_ = close + 1;
        return t;
      }
    }
    if (kPunct.find(c) != std::string_view::npos) {
      t.kind = token::Punct;
      t.text = std::string(1, c);
      pos_++;
      return t;
    }
    t.kind = token::Word;
    while (pos_ < s_.size()) {
      size_t i = pos_;
      char32_t r = tsv::DecodeUtf8(s_, i);
      if (tsv::IsSpace(r) || (r < 0x80 && kPunct.find(static_cast<char>(r)) != std::string_view::npos)) break;
      pos_ = i;
    }
    t.text = std::string(s_.substr(t.at, pos_ - t.at));
    return t;
  }

  // The tokens up to and including the next ";" (or the end).
  sys::Result<void> skipCommand() {
    for (;;) {
      auto t = next();
      if (!t) return std::unexpected(t.error());
      if (t->kind == token::End || t->is(';')) return {};
    }
  }

  std::unexpected<sys::Error> fail(size_t at, std::string_view msg) const {
    int line = 1;
    for (size_t i = 0; i < at && i < s_.size(); i++) line += s_[i] == '\n';
    return sys::Fail(fmt::format("line {}: {}", line, msg));
  }

  size_t& pos() { return pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// The text with each invalid byte as U+FFFD, as the parenthetical reader reads it.
std::string decoded(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) tsv::AppendUtf8(r, tsv::DecodeUtf8(s, i));
  return r;
}

// A name as a NEXUS token gives it, made the way the parenthetical reader makes a terminal's name.
std::string nameOf(const token& t) {
  return t.kind == token::Quoted ? tsv::NormalizeSpace(decoded(t.text)) : nameKey(decoded(t.text));
}

// A tree and the weight written before it.
using visit = std::function<sys::Result<void>(tree::Tree&, double weight, tree::Joined joined)>;

// The weight that a comment "[&W x]" in s[from, to) gives the tree that follows, as PAUP and the credible
// sets of MrBayes write them: x as a number or a fraction "a/b"; 1 without such a comment; NaN when x is
// neither.
double weightIn(std::string_view s, size_t from, size_t to) {
  for (size_t i = from; i < to && i < s.size(); i++) {
    if (s[i] != '[') continue;
    const size_t end = skipComment(s, i);
    std::string_view c = s.substr(i + 1, end - i - 1);
    if (c.ends_with(']')) c.remove_suffix(1);
    i = end - 1;
    if (c.size() < 2 || c[0] != '&' || (c[1] != 'W' && c[1] != 'w')) continue;
    c.remove_prefix(2);
    if (!c.empty() && (std::isalnum(static_cast<unsigned char>(c[0])) || c[0] == '_')) continue;  // [&Wx=...]
    const std::string x = tsv::NormalizeSpace(std::string(c));
    const size_t slash = x.find('/');
    double a = 0, b = 1;
    const char* p = x.data();
    const char* stop = x.data() + (slash == std::string::npos ? x.size() : slash);
    auto [ea, erra] = std::from_chars(p, stop, a);
    if (erra != std::errc() || ea != stop) return std::nan("");
    if (slash != std::string::npos) {
      auto [eb, errb] = std::from_chars(x.data() + slash + 1, x.data() + x.size(), b);
      if (errb != std::errc() || eb != x.data() + x.size() || b == 0) return std::nan("");
    }
    return a / b;
  }
  return 1;
}

// The line of the first ";" that stands inside the parentheses of the tree opening at open (not in a
// quoted name or a comment), 0 when there is none. A tree whose ")" is missing reads on through the trees
// after it to the end of the file: that ";" is where the tree was meant to end.
int64_t semicolonInside(std::string_view s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); i++) {
    const char c = s[i];
    if (c == '[') {
      i = skipComment(s, i) - 1;
    } else if (c == '\'') {
      for (i++; i < s.size() && s[i] != '\''; i++) {
      }
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      if (--depth == 0) return 0;
    } else if (c == ';') {
      return 1 + std::count(s.begin(), s.begin() + static_cast<ptrdiff_t>(i), '\n');
    }
  }
  return 0;
}

// The error of the n-th tree of a file (from 1), opening at open in s. Where the file ended inside it,
// says where it was meant to end, if a ";" shows it.
std::unexpected<sys::Error> treeError(int64_t n, const sys::Error& e, std::string_view s = {}, size_t open = 0) {
  sys::Error err = e;
  if (err.msg == "unexpected end of input" && open < s.size())
    if (const int64_t line = semicolonInside(s, open); line > 0)
      err.msg += fmt::format(" (the \";\" on line {} stands inside the tree's parentheses: a \")\" is missing "
                             "before it?)",
                             line);
  return sys::Prefix(err, n == 1 ? std::string("(tree): ") : fmt::format("(tree {}): ", n));
}

// Files of parenthetical trees: each tree ends with ";" (or where the next tree opens); what stands
// before a tree's first "(" is skipped, as is what follows its root up to the ";" unless it holds a ","
// or a ")".
sys::Result<int64_t> eachParenthetic(std::string_view s, const visit& f) {
  size_t pos = 0;
  int64_t n = 0;
  for (;;) {
    size_t open = pos;
    while (open < s.size() && s[open] != '(') open = s[open] == '[' ? skipComment(s, open) : open + 1;
    if (open >= s.size() && n > 0) return n;
    n++;
    const size_t start = pos;
    tree::Joined joined;
    auto t = tree::ParseParenthetic(s, pos, "", &joined);
    if (!t) return treeError(n, t.error(), s, open);
    if (auto ok = f(*t, weightIn(s, start, open), joined); !ok) return treeError(n, ok.error());
    // The root's label, length or comment may follow; a "," or ")" there is a group the root did not
    // close, whose taxa would be lost. A quoted label is text, whatever it holds.
    while (pos < s.size() && s[pos] != ';' && s[pos] != '(') {
      if (s[pos] == ',' || s[pos] == ')')
        return treeError(n, sys::Error{fmt::format("\"{}\" after the root: the parentheses do not balance", s[pos])});
      if (s[pos] == '\'') pos = std::min(s.find('\'', pos + 1), s.size() - 1);
      pos = s[pos] == '[' ? skipComment(s, pos) : pos + 1;
    }
    if (pos < s.size() && s[pos] == ';') pos++;
  }
}

// The NEXUS reader: trees blocks with their translate tables and a taxa block's labels; every other
// block is stepped over.
class nexus {
 public:
  explicit nexus(std::string_view s) : s_(s), lex_(s) {}

  sys::Result<int64_t> each(const visit& f) {
    auto head = lex_.next();
    if (!head) return std::unexpected(head.error());
    for (;;) {
      auto t = lex_.next();
      if (!t) return std::unexpected(t.error());
      if (t->kind == token::End) break;
      if (!t->word("begin")) continue;  // stray text between blocks
      auto name = lex_.next();
      if (!name) return std::unexpected(name.error());
      if (auto ok = lex_.skipCommand(); !ok) return std::unexpected(ok.error());
      sys::Result<void> ok;
      if (name->word("trees")) ok = trees(f);
      else if (name->word("taxa")) ok = taxa();
      else ok = skipBlock();
      if (!ok) return std::unexpected(ok.error());
    }
    if (n_ == 0) return sys::Fail("(tree): no tree in the NEXUS file");
    return n_;
  }

 private:
  static bool isEnd(const token& t) { return t.word("end") || t.word("endblock"); }

  sys::Result<void> skipBlock() {
    for (;;) {
      auto t = lex_.next();
      if (!t) return std::unexpected(t.error());
      if (t->kind == token::End) return {};
      if (isEnd(*t)) return lex_.skipCommand();
    }
  }

  sys::Result<void> taxa() {
    for (;;) {
      auto t = lex_.next();
      if (!t) return std::unexpected(t.error());
      if (t->kind == token::End) return {};
      if (isEnd(*t)) return lex_.skipCommand();
      if (!t->word("taxlabels")) {
        if (!t->is(';'))
          if (auto ok = lex_.skipCommand(); !ok) return ok;
        continue;
      }
      for (;;) {
        t = lex_.next();
        if (!t) return std::unexpected(t.error());
        if (t->kind == token::End || t->is(';')) break;
        if (t->kind == token::Punct || t->kind == token::Text)
          return lex_.fail(t->at, fmt::format("taxlabels: unexpected \"{}\"", t->text));
        std::string name = nameOf(*t);
        if (taxaSet_.insert(name).second) taxa_.push_back(name);
      }
    }
  }

  sys::Result<void> translate() {
    for (;;) {
      auto key = lex_.next();
      if (!key) return std::unexpected(key.error());
      if (key->is(';')) return {};  // an empty table
      if (key->kind != token::Word && key->kind != token::Quoted)
        return lex_.fail(key->at, "translate: expected a token");
      auto val = lex_.next();
      if (!val) return std::unexpected(val.error());
      if (val->kind != token::Word && val->kind != token::Quoted)
        return lex_.fail(val->at, fmt::format("translate: expected the taxon name of token {}", key->text));
      std::string k = nameOf(*key), v = nameOf(*val);
      if (v.empty()) return lex_.fail(val->at, fmt::format("translate: empty taxon name for token {}", key->text));
      if (!taxaSet_.empty() && !taxaSet_.contains(v))
        return lex_.fail(val->at,
                         fmt::format("translate: token {} names {}, which is not a taxon of the taxa block", k, v));
      if (!translate_.emplace(k, v).second)
        return lex_.fail(key->at, fmt::format("translate: token {} given twice", k));
      names_.insert(v);
      auto sep = lex_.next();
      if (!sep) return std::unexpected(sep.error());
      if (sep->is(';')) return {};
      if (!sep->is(',')) return lex_.fail(sep->at, fmt::format("translate: expected \",\" or \";\" after token {}", k));
    }
  }

  // The terminals' tokens as taxon names; an unknown token is an error.
  sys::Result<void> name(tree::Tree& t) {
    for (auto& n : t.Nodes) {
      if (n->Term.empty()) continue;
      if (!translate_.empty()) {
        auto it = translate_.find(n->Term);
        if (it != translate_.end()) n->Term = it->second;
        else if (!names_.contains(n->Term) && !taxaSet_.contains(n->Term))
          return sys::Fail(fmt::format("taxon token {} is not in the translate table", n->Term));
      } else if (!taxa_.empty() && !taxaSet_.contains(n->Term)) {
        // Trees may also name a taxon by its number in the taxa block.
        auto k = parseCount(n->Term);
        if (!k || *k < 1 || *k > static_cast<int64_t>(taxa_.size()))
          return sys::Fail(fmt::format("taxon {} is not in the taxa block", n->Term));
        n->Term = taxa_[*k - 1];
      }
    }
    return {};
  }

  sys::Result<void> trees(const visit& f) {
    translate_.clear();
    names_.clear();
    for (;;) {
      auto t = lex_.next();
      if (!t) return std::unexpected(t.error());
      if (t->kind == token::End) return {};
      if (t->is(';')) continue;
      if (isEnd(*t)) return lex_.skipCommand();
      if (t->word("translate")) {
        if (auto ok = translate(); !ok) return ok;
        continue;
      }
      if (!t->word("tree") && !t->word("utree")) {
        if (auto ok = lex_.skipCommand(); !ok) return ok;
        continue;
      }
      auto title = lex_.next();
      if (!title) return std::unexpected(title.error());
      if (title->is('*')) title = lex_.next();
      if (!title) return std::unexpected(title.error());
      if (title->kind != token::Word && title->kind != token::Quoted) return lex_.fail(t->at, "tree: expected a name");
      auto eq = lex_.next();
      if (!eq) return std::unexpected(eq.error());
      if (!eq->is('=')) return lex_.fail(eq->at, fmt::format("tree {}: expected \"=\"", title->text));
      if (auto ok = lex_.skip(); !ok) return ok;
      size_t& pos = lex_.pos();
      if (pos >= s_.size() || s_[pos] != '(')
        return lex_.fail(pos, fmt::format("tree {}: expected \"(\" after \"=\"", title->text));
      n_++;
      const size_t open = pos;
      tree::Joined joined;
      auto tr = tree::ParseParenthetic(s_, pos, "", &joined);
      if (!tr) return treeError(n_, tr.error(), s_, open);
      if (auto ok = name(*tr); !ok) return treeError(n_, ok.error());
      if (auto ok = rootTail(); !ok) return treeError(n_, ok.error());
      if (auto ok = f(*tr, weightIn(s_, eq->at, open), joined); !ok) return treeError(n_, ok.error());
    }
  }

  // What follows the root up to the ";": its label, length or annotation. A parenthesis or a comma there
  // is a part of the tree that the root's ")" left out, whose taxa would be lost.
  sys::Result<void> rootTail() {
    for (;;) {
      auto t = lex_.next();
      if (!t) return std::unexpected(t.error());
      if (t->kind == token::End || t->is(';')) return {};
      if (t->is(',') || t->is('(') || t->is(')'))
        return lex_.fail(t->at, fmt::format("\"{}\" after the root: the parentheses do not balance", t->text));
    }
  }

  std::string_view s_;
  lexer lex_;
  int64_t n_ = 0;
  std::unordered_map<std::string, std::string> translate_;
  std::unordered_set<std::string> names_;  // the taxon names of the translate table
  std::vector<std::string> taxa_;
  std::unordered_set<std::string> taxaSet_;
};

bool isNexus(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  lexer lex(s);
  auto t = lex.next();
  return t && t->word("#nexus");
}

sys::Result<int64_t> each(std::string_view s, const visit& f) {
  if (isNexus(s)) return nexus(s).each(f);
  return eachParenthetic(s, f);
}

}  // namespace

sys::Result<Selection> ParseBurnin(std::string_view text, Selection sel) {
  bool percent = text.ends_with('%');
  if (percent) text.remove_suffix(1);
  auto v = parseCount(text);
  // A fraction such as 0.25 is the likeliest slip: say both forms that are read.
  if (!v || (percent && *v > 100))
    return sys::Fail(fmt::format("invalid burn-in \"{}{}\" (a number of trees, or a whole percentage such as 25%)",
                                 text, percent ? "%" : ""));
  sel.Burnin = *v;
  sel.Percent = percent;
  return sel;
}

sys::Result<std::vector<int64_t>> Select(int64_t count, const Selection& sel) {
  if (sel.Every < 1) return sys::Fail("--every must be at least 1");
  if (sel.Max < 0) return sys::Fail("--max must be at least 1");
  // count * 100 cannot overflow: a tree takes at least a few bytes of a file held in memory.
  int64_t drop = sel.Percent ? count * sel.Burnin / 100 : sel.Burnin;
  if (drop >= count)
    return sys::Fail(fmt::format("the burn-in drops all {} tree{} of the file", count, count == 1 ? "" : "s"));
  std::vector<int64_t> kept;
  for (int64_t i = drop; sel.Max == 0 || static_cast<int64_t>(kept.size()) < sel.Max; i += sel.Every) {
    kept.push_back(i);
    if (count - i <= sel.Every) break;  // also where i + Every would overflow
  }
  return kept;
}

sys::Result<std::vector<tree::Tree>> Read(std::string_view text, const Selection& sel, const std::string& id,
                                          std::vector<double>* weights, std::string* joined) {
  // No tree text holds a zero byte, while UTF-16 and UTF-32 put one beside every ASCII character: read
  // byte by byte, such a file gives names full of zero bytes and terminals that are not in it.
  if (size_t zero = text.find('\0'); zero != std::string_view::npos)
    return sys::Fail(fmt::format("(tree): line {}: a zero byte (is the file UTF-16? save it as UTF-8)",
                                 1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(zero), '\n')));
  // The first pass checks every tree and counts them (a burn-in in percent needs the count), holding one
  // tree at a time; the second keeps the chosen ones.
  auto count = each(text, [](tree::Tree&, double, tree::Joined) -> sys::Result<void> { return {}; });
  if (!count) return std::unexpected(count.error());
  auto kept = Select(*count, sel);
  if (!kept) return std::unexpected(kept.error());
  std::vector<tree::Tree> out;
  out.reserve(kept->size());
  int64_t i = 0;
  size_t next = 0;
  if (weights) weights->clear();
  if (joined) joined->clear();
  auto ok = each(text, [&](tree::Tree& t, double weight, tree::Joined pair) -> sys::Result<void> {
    if (next < kept->size() && (*kept)[next] == i) {
      next++;
      t.ID = kept->size() == 1 ? id : fmt::format("{}.{}", id, next);
      if (joined && joined->empty() && pair.first >= 0)
        *joined = fmt::format("tree {}: \"{}\" and \"{}\"", t.ID, t.Nodes[static_cast<size_t>(pair.first)]->Term,
                              t.Nodes[static_cast<size_t>(pair.second)]->Term);
      out.push_back(std::move(t));
      if (weights) weights->push_back(weight);
    }
    i++;
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

sys::Result<std::vector<std::string>> ParseNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view rest = text;;) {
    size_t comma = rest.find(',');
    std::string name = nameKey(rest.substr(0, comma));
    if (name.empty()) return sys::Fail(fmt::format("empty name in \"{}\"", text));
    names.push_back(name);
    if (comma == std::string_view::npos) return names;
    rest.remove_prefix(comma + 1);
  }
}

sys::Result<void> Root(tree::Tree& t, const std::vector<std::string>& outgroup) {
  const size_t n = t.Nodes.size();
  constexpr int kTwice = -1;
  std::unordered_map<std::string, int> leafOf;
  for (const auto& nd : t.Nodes)
    if (!nd->Term.empty()) {
      auto [it, added] = leafOf.try_emplace(nameKey(nd->Term), nd->Index);
      if (!added) it->second = kTwice;
    }
  std::vector<char> in(n, 0);
  int k = 0;
  for (const auto& name : outgroup) {
    auto it = leafOf.find(nameKey(name));
    if (it == leafOf.end()) return sys::Fail(fmt::format("outgroup {} is not a terminal of tree {}", name, t.ID));
    if (it->second == kTwice) return sys::Fail(fmt::format("outgroup {} stands twice in tree {}", name, t.ID));
    if (!in[it->second]) k++;
    in[it->second] = 1;
  }
  // Terminals and outgroup terminals below each node.
  std::vector<int> leaves(n, 0), outs(n, 0);
  for (size_t i = n; i-- > 0;) {
    const tree::Node& nd = *t.Nodes[i];
    if (!nd.First) leaves[i] = 1, outs[i] = in[i];
    if (nd.Anc) leaves[nd.Anc->Index] += leaves[i], outs[nd.Anc->Index] += outs[i];
  }
  const int all = leaves[0];
  if (k == all) return sys::Fail(fmt::format("the outgroup holds every terminal of tree {}", t.ID));
  auto separates = [&](int v) { return (outs[v] == k && leaves[v] == k) || (outs[v] == 0 && leaves[v] == all - k); };
  int rootKids = 0;
  for (const tree::Node* d = t.Root->First; d; d = d->Sister) {
    rootKids++;
    if (rootKids == 2 && !d->Sister && (separates(d->Index) || separates(t.Root->First->Index))) return {};
  }
  int v = -1;
  for (size_t i = 1; i < n && v < 0; i++)
    if (separates(static_cast<int>(i))) v = static_cast<int>(i);
  if (v < 0) {
    std::string names;
    for (const auto& name : outgroup) names += (names.empty() ? "" : ", ") + name;
    return sys::Fail(fmt::format("the outgroup ({}) is not one side of a branch of tree {}", names, t.ID));
  }

  // The tree as unrooted: each node's neighbours, its descendants in order, then its ancestor. A root of
  // two descendants is left out, its two branches one.
  struct edge {
    int to;
    double len;
  };
  std::vector<std::vector<edge>> adj(n);
  const bool dropRoot = rootKids == 2;
  for (size_t i = 1; i < n; i++) {
    const tree::Node& nd = *t.Nodes[i];
    if (!(dropRoot && nd.Anc == t.Root)) adj[nd.Anc->Index].push_back({static_cast<int>(i), nd.Len});
  }
  for (size_t i = 1; i < n; i++) {
    const tree::Node& nd = *t.Nodes[i];
    if (dropRoot && nd.Anc == t.Root) {
      const tree::Node* a = t.Root->First;
      const tree::Node* other = a == &nd ? a->Sister : a;
      adj[i].push_back({other->Index, a->Len + a->Sister->Len});
    } else {
      adj[i].push_back({nd.Anc->Index, nd.Len});
    }
  }

  tree::Tree out;
  out.ID = t.ID;
  std::vector<tree::Node*> last;  // per new node: its last descendant so far
  auto make = [&](tree::Node* anc, const tree::Node* from) {
    auto nd = std::make_unique<tree::Node>();
    nd->Index = static_cast<int>(out.Nodes.size());
    nd->ID = std::to_string(nd->Index);
    nd->Anc = anc;
    if (from) nd->Term = from->Term;
    if (anc) {
      if (last[anc->Index]) last[anc->Index]->Sister = nd.get();
      else anc->First = nd.get();
      last[anc->Index] = nd.get();
    }
    last.push_back(nullptr);
    out.Nodes.push_back(std::move(nd));
    return out.Nodes.back().get();
  };
  out.Root = make(nullptr, nullptr);
  const int p = t.Nodes[v]->Anc->Index;
  const double half = t.Nodes[v]->Len / 2;
  struct step {
    int node, from;
    tree::Node* anc;
    double len;
  };
  // The outgroup's side first; pushed last, so it comes off the stack first.
  std::vector<step> stack;
  bool vOut = outs[v] == k;
  stack.push_back({vOut ? p : v, vOut ? v : p, out.Root, half});
  stack.push_back({vOut ? v : p, vOut ? p : v, out.Root, half});
  while (!stack.empty()) {
    step s = stack.back();
    stack.pop_back();
    tree::Node* nd = make(s.anc, t.Nodes[s.node].get());
    nd->Len = s.len;
    const auto& nb = adj[s.node];
    for (size_t j = nb.size(); j-- > 0;)
      if (nb[j].to != s.from) stack.push_back({nb[j].to, s.node, nd, nb[j].len});
  }
  t = std::move(out);
  return {};
}

}  // namespace treefile
