// Reading a file whole, for tests.
#pragma once

#include <string>

namespace test_support {

// The bytes of the file at `path`: as many as could be read, none when it cannot be opened.
std::string read_file(const std::string& path);

}  // namespace test_support
