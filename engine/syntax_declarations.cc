// Declarations from tree-sitter trees. Each grammar's node types get a role once (a table by
// symbol id); the tree is then walked depth-first with a cursor, without recursion (a long
// chain of `+` nests thousands of levels deep), keeping for each open node what leaving it
// restores: the container text, the enclosing class's name and, for Python, whether the
// nearest enclosing `def` or `class` is a class.
#include "engine/syntax_declarations.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <tuple>

#include "engine/java_bodies.h"
#include "engine/tree_walk.h"

extern "C" {
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_python();
}

namespace engine {

namespace {

enum class Role : uint8_t {
  none,
  type,          // a named type declaration: kind from the table, adds to the container
  member,        // a declaration that adds nothing: kind from the table
  constructor,   // Java constructors
  py_class,      // class_definition
  py_def,        // function_definition: a method in a class, else a function
  ts_class,      // class_declaration, abstract_class_declaration
  ts_class_expr, // class: named by the variable it is bound to
  ts_declarator, // variable_declarator: a function or class bound to a variable
  ts_method,     // method_definition and signatures: a method of a class, or its constructor
  ts_field,      // a class field: a method when its value is a function
  ts_function_value,  // arrow_function, function_expression, generator_function
  class_body,    // the bodies whose members are a class's (TS/JS)
  java_body,     // the bodies whose members are a type's (Java)
  comment,
};

struct NodeRole {
  Role role = Role::none;
  std::string_view kind;
};

struct RoleName {
  const char* node;
  Role role;
  const char* kind;
};

constexpr RoleName JAVA_ROLES[] = {
    {"class_declaration", Role::type, "class"},
    {"interface_declaration", Role::type, "interface"},
    {"enum_declaration", Role::type, "enum"},
    {"record_declaration", Role::type, "record"},
    {"annotation_type_declaration", Role::type, "annotation"},
    {"method_declaration", Role::member, "method"},
    {"annotation_type_element_declaration", Role::member, "method"},
    {"constructor_declaration", Role::constructor, "constructor"},
    {"compact_constructor_declaration", Role::constructor, "constructor"},
    {"class_body", Role::java_body, ""},
    {"interface_body", Role::java_body, ""},
    {"enum_body", Role::java_body, ""},
    {"annotation_type_body", Role::java_body, ""},
    {"line_comment", Role::comment, ""},
    {"block_comment", Role::comment, ""},
};

constexpr RoleName SCRIPT_ROLES[] = {
    {"class_declaration", Role::ts_class, "class"},
    {"abstract_class_declaration", Role::ts_class, "class"},
    {"class", Role::ts_class_expr, "class"},
    {"interface_declaration", Role::type, "interface"},
    {"enum_declaration", Role::type, "enum"},
    {"type_alias_declaration", Role::member, "type"},
    {"function_declaration", Role::member, "function"},
    {"generator_function_declaration", Role::member, "function"},
    {"function_signature", Role::member, "function"},
    {"variable_declarator", Role::ts_declarator, "function"},
    {"method_definition", Role::ts_method, "method"},
    {"method_signature", Role::ts_method, "method"},
    {"abstract_method_signature", Role::ts_method, "method"},
    {"public_field_definition", Role::ts_field, "method"},
    {"field_definition", Role::ts_field, "method"},
    {"arrow_function", Role::ts_function_value, ""},
    {"function_expression", Role::ts_function_value, ""},
    {"function", Role::ts_function_value, ""},
    {"generator_function", Role::ts_function_value, ""},
    {"class_body", Role::class_body, ""},
    {"comment", Role::comment, ""},
};

constexpr RoleName PYTHON_ROLES[] = {
    {"class_definition", Role::py_class, "class"},
    {"function_definition", Role::py_def, "function"},
    {"comment", Role::comment, ""},
};

// A grammar's language, its roles by symbol id and the field ids the walk reads.
struct GrammarTable {
  const TSLanguage* language = nullptr;
  std::vector<NodeRole> roles;
  TSFieldId name = 0;
  TSFieldId value = 0;
  TSFieldId property = 0;
  TSFieldId body = 0;
};

template <std::size_t N>
GrammarTable make_table(const TSLanguage* language, const RoleName (&names)[N]) {
  GrammarTable table;
  table.language = language;
  uint32_t count = ts_language_symbol_count(language);
  table.roles.resize(count);
  for (uint32_t symbol = 0; symbol < count; ++symbol) {
    if (ts_language_symbol_type(language, static_cast<TSSymbol>(symbol)) != TSSymbolTypeRegular)
      continue;
    std::string_view name = ts_language_symbol_name(language, static_cast<TSSymbol>(symbol));
    for (const RoleName& entry : names) {
      if (name == entry.node) table.roles[symbol] = NodeRole{entry.role, entry.kind};
    }
  }
  auto field = [&](std::string_view name) {
    return ts_language_field_id_for_name(language, name.data(), static_cast<uint32_t>(name.size()));
  };
  table.name = field("name");
  table.value = field("value");
  table.property = field("property");
  table.body = field("body");
  return table;
}

const GrammarTable& table_of(SyntaxGrammar grammar) {
  static const std::array<GrammarTable, 5> tables = {
      make_table(tree_sitter_java(), JAVA_ROLES),
      make_table(tree_sitter_typescript(), SCRIPT_ROLES),
      make_table(tree_sitter_tsx(), SCRIPT_ROLES),
      make_table(tree_sitter_javascript(), SCRIPT_ROLES),
      make_table(tree_sitter_python(), PYTHON_ROLES),
  };
  return tables[static_cast<std::size_t>(grammar)];
}

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

TSParser* thread_parser(SyntaxGrammar grammar) {
  thread_local std::array<std::unique_ptr<TSParser, ParserDeleter>, 5> parsers;
  auto& parser = parsers[static_cast<std::size_t>(grammar)];
  if (!parser) {
    parser.reset(ts_parser_new());
    ts_parser_set_language(parser.get(), table_of(grammar).language);
  }
  return parser.get();
}

// What leaving an open node restores.
struct Frame {
  std::size_t container_size;
  std::string_view class_name;
  bool in_class;  // Python: the nearest enclosing def or class is a class
  Role role;
};

class Walk {
 public:
  // `hollowed`: the pairs whose insides the parse left out, in text order.
  Walk(std::string_view text, const GrammarTable& table, std::span<const BracePair> hollowed = {})
      : text_(text), table_(table), hollowed_(hollowed) {}

  // True when a pair left out turned out to be a type's body: its members are missing.
  bool lost_members() const { return lost_members_; }

  std::vector<Declaration> run(TSNode root) {
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    enter(ts_tree_cursor_current_node(&cursor));
    for (;;) {
      if (ts_tree_cursor_goto_first_child(&cursor)) {
        enter(ts_tree_cursor_current_node(&cursor));
        continue;
      }
      bool more = false;
      for (;;) {
        leave();
        if (ts_tree_cursor_goto_next_sibling(&cursor)) {
          enter(ts_tree_cursor_current_node(&cursor));
          more = true;
          break;
        }
        if (!ts_tree_cursor_goto_parent(&cursor)) break;
      }
      if (!more) break;
    }
    ts_tree_cursor_delete(&cursor);
    std::stable_sort(out_.begin(), out_.end(), [](const Declaration& a, const Declaration& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    return std::move(out_);
  }

 private:
  std::string_view text_of(TSNode node) const {
    uint32_t start = ts_node_start_byte(node);
    return text_.substr(start, ts_node_end_byte(node) - start);
  }

  Role role_of(TSNode node) const {
    TSSymbol symbol = ts_node_symbol(node);
    return symbol < table_.roles.size() ? table_.roles[symbol].role : Role::none;
  }

  Role parent_role() const { return frames_.size() < 2 ? Role::none : frames_[frames_.size() - 2].role; }

  // The line of the name, the whole of it trimmed, and where the declaration ends.
  void add(std::string_view kind, TSNode name_node, std::string name, TSNode whole) {
    TSPoint at = ts_node_start_point(name_node);
    Declaration d;
    d.kind = kind;
    d.name = std::move(name);
    d.line = at.row + 1;
    d.column = at.column;
    d.end_line = end_row(whole) + 1;
    d.container = container_;
    d.signature = std::string(trim_white_space(line_at(ts_node_start_byte(name_node))));
    out_.push_back(std::move(d));
  }

  std::string_view line_at(uint32_t byte) const {
    std::size_t begin = byte == 0 ? std::string_view::npos : text_.rfind('\n', byte - 1);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::size_t end = text_.find('\n', byte);
    if (end == std::string_view::npos) end = text_.size();
    return text_.substr(begin, end - begin);
  }

  // The row of the last token of `node` that is neither a comment nor only white space (a
  // Python block takes in the comments and the line ends that follow its last statement).
  uint32_t end_row(TSNode node) const {
    for (;;) {
      TSNode last{};
      for (uint32_t i = ts_node_child_count(node); i > 0; --i) {
        TSNode child = ts_node_child(node, i - 1);
        if (role_of(child) == Role::comment || is_blank(text_of(child))) continue;
        last = child;
        break;
      }
      if (ts_node_is_null(last)) return ts_node_end_point(node).row;
      if (ts_node_child_count(last) == 0) return ts_node_end_point(last).row;
      node = last;
    }
  }

  static bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
  }

  void push_container(std::string_view name) {
    if (!container_.empty()) container_ += '.';
    container_ += name;
  }

  // A string or a name: a string's text without its quotes.
  static std::string member_name(std::string_view text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
      return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
  }

  void enter(TSNode node) {
    Frame frame{container_.size(), class_name_, in_class_, role_of(node)};
    frames_.push_back(frame);
    switch (frame.role) {
      case Role::none:
      case Role::comment:
      case Role::class_body:
      case Role::ts_function_value:
        break;
      case Role::java_body: {
        uint32_t start = ts_node_start_byte(node);
        while (next_hollowed_ < hollowed_.size() && hollowed_[next_hollowed_].open < start) ++next_hollowed_;
        if (next_hollowed_ < hollowed_.size() && hollowed_[next_hollowed_].open == start) lost_members_ = true;
        break;
      }
      case Role::type: {
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (ts_node_is_null(name)) break;
        std::string_view text = text_of(name);
        add(table_.roles[ts_node_symbol(node)].kind, name, std::string(text), node);
        push_container(text);
        class_name_ = text;
        break;
      }
      case Role::member: {
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (ts_node_is_null(name)) break;
        add(table_.roles[ts_node_symbol(node)].kind, name, std::string(text_of(name)), node);
        break;
      }
      case Role::constructor: {
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (ts_node_is_null(name)) break;
        add("constructor", name, std::string(class_name_), node);
        break;
      }
      case Role::py_class: {
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (ts_node_is_null(name)) break;
        std::string_view text = text_of(name);
        add("class", name, std::string(text), node);
        push_container(text);
        in_class_ = true;
        break;
      }
      case Role::py_def: {
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (!ts_node_is_null(name))
          add(in_class_ ? "method" : "function", name, std::string(text_of(name)), node);
        in_class_ = false;
        break;
      }
      case Role::ts_class: {
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (ts_node_is_null(name)) {  // `export default class {}`
          class_name_ = {};
          break;
        }
        std::string_view text = text_of(name);
        add("class", name, std::string(text), node);
        push_container(text);
        class_name_ = text;
        break;
      }
      case Role::ts_class_expr: {
        // Bound to a variable: the declarator has named it and opened the container.
        if (parent_role() == Role::ts_declarator && bound_class_) {
          bound_class_ = false;
          break;
        }
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        class_name_ = ts_node_is_null(name) ? std::string_view() : text_of(name);
        break;
      }
      case Role::ts_declarator: {
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        TSNode value = ts_node_child_by_field_id(node, table_.value);
        if (ts_node_is_null(name) || ts_node_is_null(value)) break;
        if (std::string_view(ts_node_type(name)) != "identifier") break;  // a pattern
        Role value_role = role_of(value);
        std::string_view text = text_of(name);
        if (value_role == Role::ts_function_value) {
          add("function", name, std::string(text), node);
        } else if (value_role == Role::ts_class_expr) {
          add("class", name, std::string(text), node);
          push_container(text);
          class_name_ = text;
          bound_class_ = true;
        }
        break;
      }
      case Role::ts_method: {
        if (parent_role() != Role::class_body) break;
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (ts_node_is_null(name)) break;
        std::string_view text = text_of(name);
        if (text == "constructor") {
          add("constructor", name, class_name_.empty() ? std::string(text) : std::string(class_name_),
              node);
        } else {
          add("method", name, member_name(text), node);
        }
        break;
      }
      case Role::ts_field: {
        if (parent_role() != Role::class_body) break;
        TSNode name = ts_node_child_by_field_id(node, table_.name);
        if (ts_node_is_null(name)) name = ts_node_child_by_field_id(node, table_.property);
        TSNode value = ts_node_child_by_field_id(node, table_.value);
        if (ts_node_is_null(name) || ts_node_is_null(value)) break;
        if (role_of(value) != Role::ts_function_value) break;
        add("method", name, member_name(text_of(name)), node);
        break;
      }
    }
  }

  void leave() {
    const Frame& frame = frames_.back();
    container_.resize(frame.container_size);
    class_name_ = frame.class_name;
    in_class_ = frame.in_class;
    frames_.pop_back();
  }

  std::string_view text_;
  const GrammarTable& table_;
  std::span<const BracePair> hollowed_;
  std::size_t next_hollowed_ = 0;
  bool lost_members_ = false;
  std::vector<Frame> frames_;
  std::string container_;
  std::string_view class_name_;
  bool in_class_ = false;
  bool bound_class_ = false;  // a declarator has just named the class expression it holds
  std::vector<Declaration> out_;
};

}  // namespace

std::optional<SyntaxGrammar> syntax_grammar_for(std::string_view file_name) {
  static constexpr std::pair<std::string_view, SyntaxGrammar> EXTENSIONS[] = {
      {"java", SyntaxGrammar::java},       {"ts", SyntaxGrammar::typescript},
      {"mts", SyntaxGrammar::typescript},  {"cts", SyntaxGrammar::typescript},
      {"tsx", SyntaxGrammar::tsx},         {"js", SyntaxGrammar::javascript},
      {"jsx", SyntaxGrammar::javascript},  {"mjs", SyntaxGrammar::javascript},
      {"cjs", SyntaxGrammar::javascript},  {"py", SyntaxGrammar::python},
  };
  std::string_view extension = file_extension(file_name);
  if (extension.empty()) return std::nullopt;
  for (const auto& [name, grammar] : EXTENSIONS) {
    if (extension == name) return grammar;
  }
  return std::nullopt;
}

std::string_view syntax_language_name(SyntaxGrammar grammar) {
  switch (grammar) {
    case SyntaxGrammar::java:
      return "java";
    case SyntaxGrammar::typescript:
    case SyntaxGrammar::tsx:
      return "typescript";
    case SyntaxGrammar::javascript:
      return "javascript";
    case SyntaxGrammar::python:
      return "python";
  }
  return "";
}

namespace {

// The ranges a parse reads when it leaves out the insides of `hollowed`: each pair's braces
// stay, so the parser sees an empty block where its statements were.
std::vector<TSRange> included_ranges(const std::vector<BracePair>& hollowed) {
  std::vector<TSRange> ranges;
  ranges.reserve(hollowed.size() + 1);
  TSRange range{{0, 0}, {0, 0}, 0, 0};
  for (const BracePair& pair : hollowed) {
    range.end_point = TSPoint{pair.open_row, pair.open_column + 1};
    range.end_byte = pair.open + 1;
    ranges.push_back(range);
    range.start_point = TSPoint{pair.close_row, pair.close_column};
    range.start_byte = pair.close;
  }
  range.end_point = TSPoint{UINT32_MAX, UINT32_MAX};
  range.end_byte = UINT32_MAX;
  ranges.push_back(range);
  return ranges;
}

using Tree = std::unique_ptr<TSTree, TreeDeleter>;

Tree parse(TSParser* parser, std::string_view text) {
  return Tree(ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size())));
}

// A Java file's declarations from a parse that leaves out the blocks that cannot hold one
// (most of a file's tokens are in method bodies); none when that parse is not to be trusted:
// it found a syntax error, or a block left out was a type's body after all.
std::optional<std::vector<Declaration>> java_declarations_without_blocks(TSParser* parser,
                                                                         std::string_view text) {
  std::vector<BracePair> hollowed = java_hollow_blocks(text);
  if (hollowed.empty()) return std::nullopt;
  std::vector<TSRange> ranges = included_ranges(hollowed);
  if (!ts_parser_set_included_ranges(parser, ranges.data(), static_cast<uint32_t>(ranges.size())))
    return std::nullopt;
  Tree tree = parse(parser, text);
  ts_parser_set_included_ranges(parser, nullptr, 0);
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree.get());
  if (ts_node_has_error(root)) return std::nullopt;
  Walk walk(text, table_of(SyntaxGrammar::java), hollowed);
  std::vector<Declaration> declarations = walk.run(root);
  if (walk.lost_members()) return std::nullopt;
  return declarations;
}

}  // namespace

std::vector<Declaration> syntax_declarations(std::string_view text, SyntaxGrammar grammar) {
  TSParser* parser = thread_parser(grammar);
  if (grammar == SyntaxGrammar::java) {
    if (auto declarations = java_declarations_without_blocks(parser, text)) return std::move(*declarations);
  }
  return syntax_declarations_of_whole_text(text, grammar);
}

std::vector<Declaration> syntax_declarations_of_whole_text(std::string_view text,
                                                           SyntaxGrammar grammar) {
  Tree tree = parse(thread_parser(grammar), text);
  if (!tree) return {};
  return Walk(text, table_of(grammar)).run(ts_tree_root_node(tree.get()));
}

}  // namespace engine
