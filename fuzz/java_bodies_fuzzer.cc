// Fuzzes the parse of Java that leaves out blocks: the blocks listed are brace pairs of the
// text in order, outside one another, and the declarations found without them are those of
// a parse of the whole text whenever that parse found no syntax error.
#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/java_bodies.h"
#include "engine/syntax_declarations.h"
#include "engine/engine.h"

extern "C" const TSLanguage* tree_sitter_java();

namespace {

// True when tree-sitter parses all of `text` without a syntax error.
bool parses_cleanly(std::string_view text) {
  static TSParser* parser = [] {
    TSParser* made = ts_parser_new();
    ts_parser_set_language(made, tree_sitter_java());
    return made;
  }();
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(),
                                        static_cast<uint32_t>(text.size()));
  bool clean = tree && !ts_node_has_error(ts_tree_root_node(tree));
  ts_tree_delete(tree);
  return clean;
}

bool same_declarations(const std::vector<engine::Declaration>& a,
                       const std::vector<engine::Declaration>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].name != b[i].name || a[i].line != b[i].line ||
        a[i].column != b[i].column || a[i].end_line != b[i].end_line ||
        a[i].container != b[i].container || a[i].signature != b[i].signature) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint32_t after_previous = 0;
  for (const engine::BracePair& pair : engine::java_hollow_blocks(text)) {
    if (pair.open < after_previous || pair.close <= pair.open || pair.close >= size ||
        text[pair.open] != '{' || text[pair.close] != '}') {
      std::abort();
    }
    after_previous = pair.close + 1;
  }
  if (!engine::is_valid_utf8(text)) return 0;  // the map skips such files
  std::vector<engine::Declaration> shorter =
      engine::syntax_declarations(text, engine::SyntaxGrammar::java);
  std::vector<engine::Declaration> whole =
      engine::syntax_declarations_of_whole_text(text, engine::SyntaxGrammar::java);
  // Only where the whole text has a syntax error may the two differ: the parser's recovery
  // then sees different tokens.
  if (!same_declarations(shorter, whole) && parses_cleanly(text)) std::abort();
  return 0;
}
