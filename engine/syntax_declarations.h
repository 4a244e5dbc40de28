// Declarations of one source file from its tree-sitter syntax tree: the named types, functions,
// methods and constructors of Java, TypeScript (and TSX), JavaScript and Python, with the
// names of the types around them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace engine {

// The grammar a file is parsed with. TSX has a grammar of its own; its files are
// "typescript" on the wire.
enum class SyntaxGrammar { java, typescript, tsx, javascript, python };

// The grammar of a file by its extension (".java"; ".ts", ".mts", ".cts"; ".tsx"; ".js",
// ".jsx", ".mjs", ".cjs"; ".py"), none for any other.
std::optional<SyntaxGrammar> syntax_grammar_for(std::string_view file_name);

// "java", "typescript", "javascript" or "python": a static text.
std::string_view syntax_language_name(SyntaxGrammar grammar);

// The declarations of `text` in the order of their names' positions (line, then column).
// Never fails: text the grammar cannot parse gives the declarations of what it recovered.
// Keeps one parser per grammar per calling thread. REQUIRES: `text` is valid UTF-8 and
// shorter than 4 GiB.
std::vector<Declaration> syntax_declarations(std::string_view text, SyntaxGrammar grammar);

// syntax_declarations() from a parse of the whole text, without leaving out the blocks that
// cannot hold a declaration: what the shorter parse must agree with.
std::vector<Declaration> syntax_declarations_of_whole_text(std::string_view text,
                                                           SyntaxGrammar grammar);

}  // namespace engine
