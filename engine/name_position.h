// Where a declaration's name lies in its file, for the requests that must be asked at the
// name rather than at the declaration's start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

// Lines of the declaration searched for its name after the declaration's start.
inline constexpr uint64_t NAME_SEARCH_LINES = 32;

// The position (0-based line, UTF-16 column) of `name` as a whole word at or after (`line`,
// `character`) in the file `path`, searched for NAME_SEARCH_LINES lines past `line`: the
// server reports a declaration by its start ("export function f"), and asked there about
// call hierarchy it answers nothing. The position as given when the name is not found or
// the file cannot be read.
std::pair<uint64_t, uint64_t> name_position(const std::string& path, uint64_t line,
                                            uint64_t character, const std::string& name);

// The position (0-based line, UTF-16 column) of the local name that an import renaming
// binds, when the name at (`line`, `character`) in the file `path` is followed, on its line,
// by white space, `word`, white space and a name ("helper as h" with the word "as"); none
// otherwise, or when the file cannot be read.
std::optional<std::pair<uint64_t, uint64_t>> renamed_as_position(const std::string& path,
                                                                 uint64_t line,
                                                                 uint64_t character,
                                                                 std::string_view word);

}  // namespace engine
