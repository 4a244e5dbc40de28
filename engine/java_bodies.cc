// One pass over the text with a stack of open braces. What a '{' opens is guessed from the
// text before it since the last ';', '{' or '}' (its "header"):
//   - a type's body when the header has the word class (not a class literal's `.class`),
//     interface, enum or record;
//   - an anonymous class's body when it follows ')' and the header before the matching '('
//     has the word new (or one of the type words, for a record's parameters);
//   - an enum constant's body when it opens inside an enum's body before that body's first ';'.
// A pair that is a type body, or holds one, makes its enclosing pair hold one; a pair that
// is neither is listed, and replaces the pairs inside it that were listed before it closed.
#include "engine/java_bodies.h"

#include <algorithm>
#include <cstddef>

namespace engine {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

struct OpenBrace {
  uint32_t open;
  uint32_t row;
  uint32_t column;
  std::size_t listed_before;  // the size of the list when it opened
  bool type_body;
  bool enum_constants;  // an enum's body before its first ';'
  bool holds_type = false;
};

// What the header seen so far says.
struct Header {
  bool type_word = false;
  bool enum_word = false;
  bool new_word = false;
};

class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  std::vector<BracePair> run() {
    while (at_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '\n') {
        ++at_;
        ++row_;
        line_start_ = at_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
        ++at_;
      } else if (c == '/' && next_is(1, '/')) {
        skip_line_comment();
      } else if (c == '/' && next_is(1, '*')) {
        skip_past("*/", at_ + 2);
      } else if (c == '"' && next_is(1, '"') && next_is(2, '"')) {
        skip_text_block();
        prev_ = '"';
      } else if (c == '"' || c == '\'') {
        skip_quoted(static_cast<char>(c));
        prev_ = static_cast<char>(c);
      } else if (is_word_byte(c)) {
        read_word();
      } else {
        punctuation(static_cast<char>(c));
        ++at_;
      }
      if (unbalanced_) return {};
    }
    if (!open_.empty()) return {};
    return std::move(listed_);
  }

 private:
  bool next_is(std::size_t ahead, char c) const {
    return at_ + ahead < text_.size() && text_[at_ + ahead] == c;
  }

  // Moves past the end of `close` found from `from`, counting the rows on the way; to the
  // end of the text when it is not there.
  void skip_past(std::string_view close, std::size_t from) {
    std::size_t end = text_.find(close, from);
    end = end == std::string_view::npos ? text_.size() : end + close.size();
    count_rows(end);
  }

  void count_rows(std::size_t end) {
    for (; at_ < end; ++at_) {
      if (text_[at_] == '\n') {
        ++row_;
        line_start_ = at_ + 1;
      }
    }
  }

  void skip_line_comment() {
    std::size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end;
  }

  // A string or character literal ends at its closing quote or, unterminated, at the line's end.
  void skip_quoted(char quote) {
    ++at_;
    while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n') {
      at_ += text_[at_] == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n' ? 2 : 1;
    }
    if (at_ < text_.size() && text_[at_] == quote) ++at_;
  }

  void skip_text_block() {
    std::size_t end = at_ + 3;
    while (end < text_.size()) {
      if (text_[end] == '\\') {
        end += 2;
      } else if (text_.compare(end, 3, R"(""")") == 0) {
        end += 3;
        break;
      } else {
        ++end;
      }
    }
    count_rows(std::min(end, text_.size()));
  }

  void read_word() {
    std::size_t begin = at_;
    while (at_ < text_.size() && is_word_byte(static_cast<unsigned char>(text_[at_]))) ++at_;
    std::string_view word = text_.substr(begin, at_ - begin);
    if ((word == "class" && prev_ != '.') || word == "interface" || word == "record") {
      header_.type_word = true;
    } else if (word == "enum") {
      header_.type_word = true;
      header_.enum_word = true;
    } else if (word == "new") {
      header_.new_word = true;
    }
    prev_ = 'a';
  }

  void punctuation(char c) {
    switch (c) {
      case '(':
        parens_.push_back(header_.new_word || header_.type_word);
        break;
      case ')':
        closed_paren_after_new_ = !parens_.empty() && parens_.back();
        if (!parens_.empty()) parens_.pop_back();
        break;
      case ';':
        if (!open_.empty()) open_.back().enum_constants = false;
        header_ = {};
        break;
      // Braces inside an argument list (an annotation's, a lambda's) leave the header that
      // the list belongs to as it is: "new @A({1}) T() {" is still an anonymous class.
      case '{':
        open_brace();
        if (parens_.empty()) header_ = {};
        break;
      case '}':
        close_brace();
        if (parens_.empty()) header_ = {};
        break;
      default:
        break;
    }
    prev_ = c;
  }

  void open_brace() {
    bool in_enum_constants = !open_.empty() && open_.back().enum_constants;
    bool type_body = header_.type_word || (prev_ == ')' && closed_paren_after_new_) || in_enum_constants;
    open_.push_back(OpenBrace{static_cast<uint32_t>(at_), row_, column(), listed_.size(), type_body,
                              type_body && header_.enum_word});
  }

  void close_brace() {
    if (open_.empty()) {
      unbalanced_ = true;
      return;
    }
    OpenBrace pair = open_.back();
    open_.pop_back();
    if (pair.type_body || pair.holds_type) {
      if (!open_.empty()) open_.back().holds_type = true;
      return;
    }
    listed_.resize(pair.listed_before);
    listed_.push_back(
        BracePair{pair.open, static_cast<uint32_t>(at_), pair.row, pair.column, row_, column()});
  }

  uint32_t column() const { return static_cast<uint32_t>(at_ - line_start_); }

  std::string_view text_;
  std::size_t at_ = 0;
  uint32_t row_ = 0;
  std::size_t line_start_ = 0;
  char prev_ = 0;  // the last byte outside white space and comments; 'a' after a word
  Header header_;
  std::vector<bool> parens_;  // per open '(': whether its header had new or a type word
  bool closed_paren_after_new_ = false;
  std::vector<OpenBrace> open_;
  std::vector<BracePair> listed_;
  bool unbalanced_ = false;
};

}  // namespace

std::vector<BracePair> java_hollow_blocks(std::string_view text) { return Scan(text).run(); }

}  // namespace engine
