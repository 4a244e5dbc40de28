# The syntax map parses with tree-sitter: the runtime from Debian (libtree-sitter-dev, ABI 13
# and 14) and the grammars pinned in package.json, whose generated C sources (parser.c and
# the hand-written scanner.c) are compiled here from node_modules into the engine.
enable_language(C)
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)

set(grammar_root ${CMAKE_SOURCE_DIR}/node_modules)
set(grammar_dirs
  tree-sitter-java/src
  tree-sitter-javascript/src
  tree-sitter-python/src
  tree-sitter-typescript/typescript/src
  tree-sitter-typescript/tsx/src)
set(grammar_sources "")
foreach(dir ${grammar_dirs})
  if(NOT EXISTS ${grammar_root}/${dir}/parser.c)
    message(FATAL_ERROR
      "${grammar_root}/${dir}/parser.c is missing: the tree-sitter grammars are npm packages "
      "pinned in package.json. Run `make test` or `make run` (they install them), or `npm ci`.")
  endif()
  list(APPEND grammar_sources ${grammar_root}/${dir}/parser.c)
  if(EXISTS ${grammar_root}/${dir}/scanner.c)
    list(APPEND grammar_sources ${grammar_root}/${dir}/scanner.c)
  endif()
endforeach()

# Generated code: its own warnings are not ours to fix, and it is built optimised even in a
# Debug build (a parse is most of a syntax map's time).
add_library(tree_sitter_grammars STATIC ${grammar_sources})
target_compile_options(tree_sitter_grammars PRIVATE -w -O2)
set_target_properties(tree_sitter_grammars PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_link_libraries(engine PRIVATE tree_sitter_grammars PkgConfig::TREE_SITTER)
target_link_libraries(engine_internal INTERFACE PkgConfig::TREE_SITTER)
