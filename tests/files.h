// Reading a file whole and setting its times, for tests.
#pragma once

#include <ctime>
#include <string>

namespace test_support {

// The bytes of the file at `path`: as many as could be read, none when it cannot be opened.
std::string read_file(const std::string& path);

// Sets the last-access and last-write times of `path` itself (a link is not followed) to
// `seconds`; throws std::runtime_error when the system refuses.
void set_mtime(const std::string& path, time_t seconds);

}  // namespace test_support
