/*
 * Takes a snapshot of /proc and answers questions about other processes from it. The searches by
 * environment, by command line and by ancestry each walk /proc anew through live_processes(), so a
 * result may be out of date once it is returned. The memory and descriptor helpers read the /proc
 * folder of one pid directly. The environment setters change this process's own variables, which
 * children started afterwards inherit.
 */
#include "tests/processes.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/files.h"

namespace test_support {

namespace {

// The state letter, the parent and the process group of /proc/{pid}/stat; false when it
// cannot be read.
bool read_stat(const std::string& base, char& state, Process& process) {
  std::string stat = read_file(base + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ')', so fields are
  // counted from the last ')'. For "7 (a b) S 1 7" that is index 6, and the text from index 8
  // gives state S, parent 1, group 7.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  std::istringstream rest(stat.substr(close + 2));
  return static_cast<bool>(rest >> state >> process.parent >> process.group);
}

std::vector<pid_t> matching(std::string_view text, std::string Process::*member) {
  std::vector<pid_t> found;
  for (const Process& p : live_processes()) {
    if ((p.*member).find(text) != std::string::npos) found.push_back(p.pid);
  }
  return found;
}

}  // namespace

std::vector<Process> live_processes() {
  std::vector<Process> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    // atoi gives 0 for entries such as "self" or "..", which drops them here.
    if (pid <= 0 || pid == ::getpid()) continue;
    std::string base = std::string("/proc/") + e->d_name;
    char state = 0;
    Process p;
    p.pid = pid;
    if (!read_stat(base, state, p) || state == 'Z' || state == 'X') continue;
    p.command_line = read_file(base + "/cmdline");
    p.environment = read_file(base + "/environ");
    found.push_back(std::move(p));
  }
  ::closedir(proc);
  return found;
}

std::string mark_started_processes(const std::string& variable, const std::string& name) {
  // Ended by a '.', so that one process's marker is never the start of another's (pid 12
  // and pid 123).
  std::string value = name + "-" + std::to_string(::getpid()) + ".";
  ::setenv(variable.c_str(), value.c_str(), 1);
  return variable + "=" + value;
}

std::vector<pid_t> processes_with_environment(std::string_view text) {
  return matching(text, &Process::environment);
}

std::vector<pid_t> processes_with_command_line(std::string_view text) {
  return matching(text, &Process::command_line);
}

std::vector<pid_t> descendants_of(pid_t ancestor) {
  std::map<pid_t, pid_t> parent;
  for (const Process& p : live_processes()) parent[p.pid] = p.parent;
  std::vector<pid_t> found;
  for (auto [pid, up] : parent) {
    // The test against `ancestor` comes before the lookup because this process is missing from the
    // map, yet may be the ancestor asked for. With 30 under 20 under 10, descendants_of(10) moves
    // `up` from 20 to 10 and keeps 30.
    while (up > 1 && up != ancestor) {
      auto next = parent.find(up);
      if (next == parent.end()) break;
      up = next->second;
    }
    if (up == ancestor) found.push_back(pid);
  }
  return found;
}

long status_kib(pid_t pid, std::string_view field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    // atol skips the blanks after the colon and stops before " kB".
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

void reset_peak_kib(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

int open_descriptor_count(pid_t pid) {
  int count = 0;
  if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = ::readdir(fds)) count += e->d_name[0] != '.';
    ::closedir(fds);
  }
  // Stays 0 when the folder cannot be opened; for this process itself it includes the descriptor
  // opendir holds.
  return count;
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (const char* saved = std::getenv(name_.c_str())) saved_ = saved;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace test_support
