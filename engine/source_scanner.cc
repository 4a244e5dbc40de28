// The source scanner: a parallel walk-and-read of a Java tree, matched line by line.
//
// Listing a directory and scanning a file are tasks for worker threads (started as the queue
// grows and joined before scan_repository returns; the calling thread works too). A listing
// keeps its subdirectories and selected files in listing order in its DirNode, and a file's
// result stays in its slot there, so reading the nodes depth-first afterwards gives the walk
// order, and the first failure in that order, whatever order the tasks ran in.
#include "engine/source_scanner.h"

#include <string.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/pattern_text.h"
#include "engine/regular_file.h"
#include "engine/thread_budget.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

constexpr std::string_view CLASS_KEYWORDS[] = {"class", "interface", "enum"};

// True when only White_Space follows `from` up to the end of its line.
bool rest_of_line_is_white_space(std::string_view text, std::size_t from) {
  auto begin = reinterpret_cast<const unsigned char*>(text.data());
  auto p = begin + from;
  auto end = begin + text.size();
  while (p < end && *p != '\n') {
    unsigned char b = *p;
    if (b < 0x80) {
      if (b != ' ' && (b < '\t' || b > '\r')) return false;
      ++p;
      continue;
    }
    CodePoint c = code_point_at(text, static_cast<std::size_t>(p - begin));
    if (!is_white_space(c.value)) return false;
    p += c.length;
  }
  return true;
}

std::size_t count_newlines(const char* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte of `hits` counts the line feeds in its column of up to 255 blocks of 16 (a
  // match is -1, subtracted), and one sum of absolute differences adds the columns up. This
  // needs no popcount instruction, which the baseline x86-64 lacks.
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    __m128i hits = zero;
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      hits = _mm_sub_epi8(hits, _mm_cmpeq_epi8(bytes, newline));
    }
    __m128i sums = _mm_sad_epu8(hits, zero);  // two 64-bit lanes, each at most 8 * 255
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Moves forward through the lines of a text to the line that holds a given position.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // REQUIRES: `pos` lies in the current line or after it.
  void seek(std::size_t pos) {
    if (number_ != 0 && pos <= end_) return;
    std::size_t from = number_ == 0 ? 0 : end_ + 1;
    number_ += 1 + count_newlines(text_.data() + from, pos - from);
    const void* last = ::memrchr(text_.data() + from, '\n', pos - from);
    start_ = last ? static_cast<const char*>(last) - text_.data() + 1 : from;
    const void* next = ::memchr(text_.data() + pos, '\n', text_.size() - pos);
    end_ = next ? static_cast<const char*>(next) - text_.data() : text_.size();
  }

  uint64_t number() const { return number_; }
  std::size_t start() const { return start_; }

  // The current line without its terminator ("\n", or "\r\n").
  std::string_view line() const {
    std::size_t end = end_;
    if (end < text_.size() && end > start_ && text_[end - 1] == '\r') --end;
    return text_.substr(start_, end - start_);
  }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  uint64_t number_ = 0;  // 1-based; 0 before the first seek
};

SkeletonEntry entry_of(std::string_view name, std::string_view line, uint64_t number) {
  return SkeletonEntry{std::string(name), std::string(trim_white_space(line)), number};
}

// A file's entries as views into its content, classes and methods apart, each in line order.
struct EntryViews {
  std::vector<MapEntryView> classes;
  std::vector<MapEntryView> methods;
};

MapEntryView entry_view_of(std::string_view name, std::string_view line, uint64_t number) {
  return MapEntryView{name, trim_white_space(line), number};
}

// True when a class keyword starts at `pos`.
bool keyword_at(std::string_view text, std::size_t pos) {
  std::string_view rest = text.substr(pos);
  for (std::string_view keyword : CLASS_KEYWORDS) {
    if (rest.starts_with(keyword)) return true;
  }
  return false;
}

// Where the class keywords occur in `text`, ascending. One pass for the three: a position
// is a candidate when its first two bytes and one further byte are those of a keyword
// ("cl..s", "in......e", "en.m"), checked sixteen positions at a time.
std::vector<std::size_t> class_keyword_positions(std::string_view text) {
  std::vector<std::size_t> positions;
  const char* p = text.data();
  std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t LONGEST = 9;  // "interface"
  auto load = [&](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  for (; i + 16 + LONGEST - 1 <= n; i += 16) {
    __m128i first = load(i);
    __m128i second = load(i + 1);
    __m128i class_hit =
        _mm_and_si128(_mm_and_si128(is(first, 'c'), is(second, 'l')), is(load(i + 4), 's'));
    __m128i interface_hit = _mm_and_si128(is(first, 'i'), is(load(i + 8), 'e'));
    __m128i enum_hit = _mm_and_si128(is(first, 'e'), is(load(i + 3), 'm'));
    __m128i hits = _mm_or_si128(
        class_hit, _mm_and_si128(is(second, 'n'), _mm_or_si128(interface_hit, enum_hit)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (keyword_at(text, pos)) positions.push_back(pos);
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    char b = p[i];
    if ((b == 'c' || b == 'i' || b == 'e') && keyword_at(text, i)) positions.push_back(i);
  }
  return positions;
}

// Where a "{" is the last non-White_Space character of its line, ascending.
std::vector<std::size_t> closing_brace_positions(std::string_view text) {
  std::vector<std::size_t> positions;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (const void* hit = ::memchr(p, '{', end - p)) {
    std::size_t pos = static_cast<const char*>(hit) - text.data();
    if (rest_of_line_is_white_space(text, pos + 1)) positions.push_back(pos);
    p = text.data() + pos + 1;
  }
  return positions;
}

// The entries of `content` into `out` (emptied first). Only lines that can match are given
// to the patterns (see scan_text).
void scan_entries(std::string_view content, const ScanPatterns& patterns, EntryViews& out) {
  out.classes.clear();
  out.methods.clear();
  std::vector<std::size_t> keywords = class_keyword_positions(content);
  std::vector<std::size_t> braces = closing_brace_positions(content);
  LineCursor cursor(content);
  uint64_t class_line = 0;  // the last line given to each pattern
  uint64_t method_line = 0;
  std::size_t k = 0;
  std::size_t b = 0;
  while (k < keywords.size() || b < braces.size()) {
    bool keyword_first = b == braces.size() || (k < keywords.size() && keywords[k] < braces[b]);
    std::size_t pos = keyword_first ? keywords[k++] : braces[b++];
    cursor.seek(pos);
    uint64_t number = cursor.number();
    std::string_view line = cursor.line();
    if (keyword_first) {
      if (class_line == number) continue;
      class_line = number;
      if (auto name = patterns.find_class(line)) {
        out.classes.push_back(entry_view_of(*name, line, number));
      }
    } else {
      if (method_line == number) continue;
      method_line = number;
      if (::memchr(content.data() + cursor.start(), '(', pos - cursor.start()) == nullptr) continue;
      auto name = patterns.match_method(line);
      if (name && !is_control_keyword(*name)) {
        out.methods.push_back(entry_view_of(*name, line, number));
      }
    }
  }
}

// One selected file: filled in by the worker that takes it.
struct FileJob {
  std::string path;
  std::string relative;
  std::optional<FileSkeleton> skeleton;  // set when the file yielded entries
  std::string text;                      // or its text, when the scan writes its files
  std::optional<Error> error;
  bool count_links = false;  // set link_count as well (for scan_files)
  uint64_t link_count = 0;
};

// A listed directory: its selected files and its subdirectories, in listing order, so that
// reading the nodes depth-first gives the walk order.
struct DirNode;
struct DirItem {
  std::unique_ptr<FileJob> file;
  std::unique_ptr<DirNode> dir;
};
struct DirNode {
  std::string path;
  std::string relative;
  std::vector<DirItem> items;
  std::optional<Error> error;  // set when listing it ran out of memory
};

// A directory to list or a file to scan.
struct ScanTask {
  DirNode* dir = nullptr;
  FileJob* file = nullptr;
};

// Queued tasks per running worker before another worker is started.
constexpr std::size_t TASKS_PER_WORKER = 2;

void run_worker(class ScanWork& work);

// The tasks of one scan and the workers that run them. Listing a directory queues its
// subdirectories and files; the scan is over when no task is queued or running. Workers are
// started as the queue grows, up to max_parallel_threads(), as far as the process-wide
// budget of helper threads allows (each scan's calling thread always works as well), and
// joined by the destructor.
class ScanWork {
 public:
  ScanWork() { workers_.reserve(max_parallel_threads()); }
  ~ScanWork() { workers_.clear(); }  // joins; every worker has left run_worker by then

  void push(const std::vector<ScanTask>& tasks) {
    if (tasks.empty()) return;
    std::size_t start_workers = 0;
    {
      std::lock_guard lock(mutex_);
      // Counted one by one, so that a task queued before memory ran out is still waited for.
      for (const ScanTask& task : tasks) {
        (task.dir ? dirs_ : files_).push_back(task);
        ++unfinished_;
      }
      std::size_t queued = dirs_.size() + files_.size();
      std::size_t wanted =
          std::min<std::size_t>(max_parallel_threads() - 1, queued / TASKS_PER_WORKER);
      if (wanted > started_) {
        start_workers = reserve_helper_threads(static_cast<unsigned>(wanted - started_));
        started_ += start_workers;
      }
    }
    if (tasks.size() == 1) {
      ready_.notify_one();
    } else {
      ready_.notify_all();
    }
    if (start_workers != 0) {
      // Outside the queue's lock: starting a thread is slow, and the others need the queue.
      std::lock_guard lock(workers_mutex_);
      for (; start_workers > 0; --start_workers) {
        try {
          workers_.emplace_back([this] {
            try {
              run_worker(*this);
            } catch (const std::bad_alloc&) {
              // Left between two tasks: the other workers and the calling thread do the rest.
            }
            release_helper_threads(1);
          });
        } catch (const std::exception&) {
          // No thread to be had (a process limit): the running ones do the rest.
          release_helper_threads(static_cast<unsigned>(start_workers));
          break;
        }
      }
    }
  }

  // The next tasks into `batch`: one directory (so that the walk fans out early), else a few
  // files, fewer as the queue runs short. Blocks while running tasks may queue more; leaves
  // `batch` empty once none is queued or running.
  void take(std::vector<ScanTask>& batch) {
    batch.clear();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !dirs_.empty() || !files_.empty() || unfinished_ == 0; });
    if (!dirs_.empty()) {
      batch.push_back(dirs_.front());
      dirs_.pop_front();
      return;
    }
    std::size_t n = std::clamp<std::size_t>(files_.size() / (2 * (started_ + 1)), 1, MAX_BATCH);
    for (; n > 0 && !files_.empty(); --n) {
      batch.push_back(files_.front());
      files_.pop_front();
    }
  }

  void finish(std::size_t count) {
    bool over;
    {
      std::lock_guard lock(mutex_);
      unfinished_ -= count;
      over = unfinished_ == 0;
    }
    if (over) ready_.notify_all();
  }

 private:
  static constexpr std::size_t MAX_BATCH = 16;

  std::mutex mutex_;  // guards the queues and the counts
  std::condition_variable ready_;
  std::deque<ScanTask> dirs_;
  std::deque<ScanTask> files_;
  std::size_t unfinished_ = 0;  // queued or running
  std::size_t started_ = 0;     // workers besides the calling thread
  std::mutex workers_mutex_;
  std::vector<std::jthread> workers_;

 public:
  ListedDirectories listed;  // no directory is listed twice in one scan
  const MapFileWriter* write = nullptr;  // when set, each file's text is kept instead
};

// Lists `node`, keeping its subdirectories (links to directories are not descended) and its
// regular files named *.java (links followed), and queues them.
void list_node(DirNode& node, ScanWork& work) {
  std::vector<ScanTask> tasks;
  list_directory(
      node.path,
      [&](const ListedEntry& e) {
        if (e.is_directory) {
          auto dir = std::make_unique<DirNode>();
          dir->path = join_path(node.path, e.name);
          dir->relative = child_relative(node.relative, e.name);
          tasks.push_back(ScanTask{dir.get(), nullptr});
          node.items.push_back(DirItem{nullptr, std::move(dir)});
          return;
        }
        if (!(e.is_regular || e.is_link) || file_extension(e.name) != "java") return;
        std::string path = join_path(node.path, e.name);
        if (!e.is_regular && !is_regular_following_links(path)) return;
        auto file = std::make_unique<FileJob>();
        file->path = std::move(path);
        file->relative = child_relative(node.relative, e.name);
        tasks.push_back(ScanTask{nullptr, file.get()});
        node.items.push_back(DirItem{std::move(file), nullptr});
      },
      &work.listed);
  work.push(tasks);
}

// Reads and scans the job's file: its skeleton, or with `write` its text (written into a
// buffer the thread reuses and then copied, so that the text kept holds no spare room).
void scan_job(FileJob& job, const ScanPatterns& patterns, ReadBuffer& buffer,
              const MapFileWriter* write) {
  if (job.count_links) {
    struct stat st;
    if (::stat(job.path.c_str(), &st) == 0) job.link_count = static_cast<uint64_t>(st.st_nlink);
  }
  Result<std::optional<std::string_view>> read = read_regular_file(job.path, buffer);
  if (!read) {
    job.error = read.error();
    return;
  }
  if (!*read) return;  // no longer a regular file
  std::string_view content = **read;
  if (!is_valid_utf8(content)) {
    job.error = Error{std::string(INVALID_UTF8_TEXT)};
    return;
  }
  if (write) {
    thread_local EntryViews views;
    thread_local std::string text;
    scan_entries(content, patterns, views);
    if (views.classes.empty() && views.methods.empty()) return;
    text.clear();
    (*write)(text, MapFileView{job.relative, views.classes, views.methods});
    job.text = text;
    if (text.capacity() > (std::size_t{1} << 20)) std::string().swap(text);
    return;
  }
  FileSkeleton skeleton = scan_text(content, patterns);
  if (skeleton.classes.empty() && skeleton.methods.empty()) return;
  skeleton.path = std::move(job.relative);
  job.skeleton = std::move(skeleton);
}

// Memory that runs out while a task runs is that task's failure, and so the scan's.
void run_task(const ScanTask& task, ScanWork& work, const ScanPatterns& patterns,
              ReadBuffer& buffer) {
  try {
    if (task.dir) {
      list_node(*task.dir, work);
    } else {
      scan_job(*task.file, patterns, buffer, work.write);
    }
  } catch (const std::bad_alloc&) {
    (task.dir ? task.dir->error : task.file->error) = Error{system_error_text(ENOMEM)};
  }
}

void run_worker(ScanWork& work) {
  ScanPatterns patterns;  // one per thread: RE2 locks its shared DFA cache on every search
  ReadBuffer buffer;      // reused for every file this worker reads
  std::vector<ScanTask> batch;
  for (work.take(batch); !batch.empty(); work.take(batch)) {
    for (const ScanTask& task : batch) run_task(task, work, patterns, buffer);
    work.finish(batch.size());
  }
}

// Gives the files of the tree to `take` in walk order (the nodes read depth-first); stops at
// the first failure in that order and returns it.
template <typename Take>
std::optional<Error> take_in_walk_order(const DirNode& root_node, Take&& take) {
  std::vector<std::pair<const DirNode*, std::size_t>> stack{{&root_node, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == 0 && node->error) return *node->error;
    if (next == node->items.size()) {
      stack.pop_back();
      continue;
    }
    const DirItem& item = node->items[next++];
    if (item.dir) {
      stack.emplace_back(item.dir.get(), 0);
    } else if (item.file->error) {
      return *item.file->error;
    } else {
      take(*item.file);
    }
  }
  return std::nullopt;
}

// The tree of `root` scanned: `root_node` filled in, or the one job of a root that is a file
// (its relative path empty). Neither when the root is missing or is nothing to scan.
std::optional<Error> scan_tree(const std::string& root, const MapFileWriter* write,
                               DirNode& root_node, std::optional<FileJob>& single) {
  {
    ScanPatterns patterns;
    if (!patterns.compile_error().empty()) return Error{std::string(patterns.compile_error())};
  }
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return std::nullopt;  // a missing root: no files
  if (!S_ISDIR(st.st_mode)) {
    std::string_view name = root;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
      name.remove_prefix(slash + 1);
    if (!S_ISREG(st.st_mode) || file_extension(name) != "java") return std::nullopt;
    single = FileJob{root, "", std::nullopt, {}, std::nullopt};
    ScanPatterns patterns;
    ReadBuffer buffer;
    scan_job(*single, patterns, buffer, write);
    return single->error;
  }
  root_node = DirNode{root, "", {}, std::nullopt};
  ScanWork work;
  work.write = write;
  work.push({ScanTask{&root_node, nullptr}});
  run_worker(work);  // the calling thread works too; returns when the scan is over
  return std::nullopt;
}  // the workers are joined on leaving

// Scans `root` and gives its files to `take` in walk order: the scan's failure, if any.
template <typename Take>
std::optional<Error> scan_and_take(const std::string& root, const MapFileWriter* write,
                                   Take&& take) {
  DirNode root_node;
  std::optional<FileJob> single;
  if (std::optional<Error> failed = scan_tree(root, write, root_node, single)) return failed;
  if (single) {
    take(*single);
    return std::nullopt;
  }
  return take_in_walk_order(root_node, take);
}

}  // namespace

FileSkeleton scan_text(std::string_view content, const ScanPatterns& patterns) {
  EntryViews views;
  scan_entries(content, patterns, views);
  FileSkeleton out;
  auto copy = [](const std::vector<MapEntryView>& from, std::vector<SkeletonEntry>& to) {
    to.reserve(from.size());
    for (const MapEntryView& e : from) {
      to.push_back(SkeletonEntry{std::string(e.name), std::string(e.signature), e.line});
    }
  };
  copy(views.classes, out.classes);
  copy(views.methods, out.methods);
  return out;
}

FileSkeleton scan_text_by_line(std::string_view content, const ScanPatterns& patterns) {
  FileSkeleton out;
  uint64_t number = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end == std::string_view::npos) {
      end = content.size();
    } else if (end > start && content[end - 1] == '\r') {
      --end;
    }
    std::string_view line = content.substr(start, end - start);
    ++number;
    if (auto name = patterns.find_class(line)) out.classes.push_back(entry_of(*name, line, number));
    auto name = patterns.match_method_with_groups(line);
    if (name && !is_control_keyword(*name)) out.methods.push_back(entry_of(*name, line, number));
    start = next;
  }
  return out;
}

Result<RepoMap> scan_repository(const std::string& root) {
  try {
    RepoMap map{root, "java", {}};
    std::optional<Error> failed = scan_and_take(root, nullptr, [&](FileJob& job) {
      if (job.skeleton) map.files.push_back(std::move(*job.skeleton));
    });
    if (failed) return *failed;
    return map;
  } catch (const std::bad_alloc&) {
    return Error{system_error_text(ENOMEM)};
  }
}

Result<std::vector<std::string>> scan_repository_written(const std::string& root,
                                                         const MapFileWriter& write) {
  try {
    std::vector<std::string> texts;
    std::optional<Error> failed = scan_and_take(root, &write, [&](FileJob& job) {
      if (!job.text.empty()) texts.push_back(std::move(job.text));
    });
    if (failed) return *failed;
    return texts;
  } catch (const std::bad_alloc&) {
    return Error{system_error_text(ENOMEM)};
  }
}

void scan_files(std::vector<ScannedFile>& files) {
  std::vector<FileJob> jobs(files.size());
  std::vector<ScanTask> tasks;
  tasks.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    jobs[i].path = std::move(files[i].path);
    jobs[i].count_links = true;
    tasks.push_back(ScanTask{nullptr, &jobs[i]});
  }
  {
    ScanWork work;
    work.push(tasks);
    run_worker(work);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].path = std::move(jobs[i].path);
    files[i].skeleton = std::move(jobs[i].skeleton);
    files[i].error = std::move(jobs[i].error);
    files[i].link_count = jobs[i].link_count;
  }
}

}  // namespace engine
