// What /proc says about processes, for tests that check that nothing was left running and
// for the memory figures of the service under test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One live process as /proc shows it.
struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;           // the process group
  std::string command_line;  // the arguments, each ended by '\0'
  std::string environment;   // the entries, each ended by '\0'; empty when not readable
};

// Every live process but this one; zombies (exited, not yet waited for) are left out.
std::vector<Process> live_processes();

// Sets the variable `variable` to a value naming this process and `name`, for the processes
// started from here on to inherit, and returns the environment entry ("VARIABLE=value") that
// finds them with processes_with_environment().
std::string mark_started_processes(const std::string& variable, const std::string& name);

// The live processes, this one excepted, whose environment / command line holds `text`.
std::vector<pid_t> processes_with_environment(std::string_view text);
std::vector<pid_t> processes_with_command_line(std::string_view text);

// The live processes whose chain of parents leads to `ancestor`.
std::vector<pid_t> descendants_of(pid_t ancestor);

// The number in kB of the line `field` ("VmRSS", "VmHWM") of /proc/{pid}/status; -1 when
// there is none.
long status_kib(pid_t pid, std::string_view field);

// Sets the peak figure VmHWM of the process back to its current resident size.
void reset_peak_kib(pid_t pid);

// The number of descriptors the process has open.
int open_descriptor_count(pid_t pid);

// Sets the environment variable `name` of this process for as long as it lives, then puts
// back what was there (or unsets it), however the test leaves the scope.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace test_support
