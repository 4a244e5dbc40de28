#include "tcp/blocking_work.h"

#include <sys/resource.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <memory>
#include <new>

#include "tcp/allocator.h"
#include "service/request.h"
#include "service/payload.h"

namespace adapter {

namespace {

// Engine work yields the processor to the I/O workers: a burst of scans (each of which
// runs on several threads of its own, which inherit this) must not delay the answers of
// cheap requests on other connections. Linux applies the nice value per thread.
void lower_priority_of_this_thread() {
  static thread_local bool lowered = [] {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    return true;
  }();
  (void)lowered;
}

// Map answers grow with the tree, and the pool makes several at once: were each held only
// once it was made, a crowd of connections that do not read theirs would hold one per pool
// thread, whatever the budget. So a map is paid for before it is made, at the size of the
// last answer to the same request; a map of unknown size is made by one request at a time,
// and then sizes the ones behind it.
class MapSizes {
 public:
  std::optional<std::size_t> known(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sizes_.find(key);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
  }

  void record(const std::string& key, std::size_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sizes_.size() >= MAX_KEYS && !sizes_.count(key)) sizes_.clear();
    sizes_[key] = size;
  }

  // True when the turn for a map of unknown size is the caller's now. Otherwise `resume` is
  // called once it is, on the thread that ends the turn before.
  bool enter_unknown(std::function<void()> resume) {
    return unknown_turn_.enter(UNKNOWN_SIZE, std::move(resume));
  }

  // Ends the caller's turn and hands it to the next waiting one.
  void leave_unknown() { unknown_turn_.leave(UNKNOWN_SIZE); }

 private:
  static constexpr std::size_t MAX_KEYS = 1024;
  // The one key of the unknown-size turn: no file has inode 0.
  static constexpr engine::FileIdentity UNKNOWN_SIZE{};

  mutable std::mutex mutex_;  // guards the sizes
  std::map<std::string, std::size_t> sizes_;
  TurnQueue unknown_turn_;
};

MapSizes& map_sizes() {
  static MapSizes sizes;
  return sizes;
}

// The key under which the size of `request`'s answer is remembered: its root and mode, for
// a map; none for other requests, whose answers are bounded by their own limits.
std::optional<std::string> map_size_key(const RequestEnvelope& request) {
  if (request.version != PROTOCOL_VERSION || request.action != "repo.map") return std::nullopt;
  std::string key = project_root_from_payload(request.payload.text).value_or(".");
  key += '\0';
  key += payload_string(request.payload.text, "mode").value_or("");
  return key;
}

// One piece of work on its way through the pool; shared by the closures that carry it
// while it waits for a turn.
struct Job {
  asio::thread_pool& pool;
  TurnQueue& turns;
  BlockingWork work;
  AnswerDone done;
  std::optional<engine::FileIdentity> turn;  // set once the turn of this file is held
  bool budget_turn = false;                  // set once the turn of the budget was asked for
  std::optional<std::string> size_key = {};  // set once a map's answer is to be paid ahead
  bool unknown_turn = false;                 // set once the unknown-size turn was asked for
  bool paid_ahead = false;                   // set once the map's known size was asked for
};

void run(const std::shared_ptr<Job>& job);

void post_run(const std::shared_ptr<Job>& job) {
  asio::post(job->pool, [job] { run(job); });
}

// The answer to the job's work, or none when the job has been parked behind the patch turn
// of its target or the turn of the budget (it runs again once the turn is its own).
std::optional<AnswerLine> answer_or_wait(const std::shared_ptr<Job>& job) {
  if (!job->work.request) {
    std::variant<std::string, RequestEnvelope> decoded = answer_or_defer(job->work.line);
    if (auto* text = std::get_if<std::string>(&decoded)) return AnswerLine{std::move(*text), {}, {}};
    job->work.request = std::move(std::get<RequestEnvelope>(decoded));
  }
  if (!job->turn) {
    if (std::optional<engine::FileIdentity> file = patch_turn_key(*job->work.request)) {
      // Set before the turn is asked for: once it waits, the thread that hands it on may
      // run the job again before enter() returns here. Leaving it hands it on, so it is
      // taken back when enter() fails.
      job->turn = file;
      bool now = false;
      try {
        now = job->turns.enter(*file, [job] { post_run(job); });
      } catch (...) {
        job->turn.reset();
        throw;
      }
      if (!now) return std::nullopt;
    }
  }
  if (job->work.share && !job->budget_turn) {
    job->budget_turn = true;
    job->size_key = map_size_key(*job->work.request);
    if (!job->work.share->request_turn([job] { post_run(job); })) return std::nullopt;
  }
  if (job->size_key && !job->paid_ahead) {
    if (!job->unknown_turn && !map_sizes().known(*job->size_key)) {
      job->unknown_turn = true;  // only once it is held or waited for: leaving it hands it on
      if (!map_sizes().enter_unknown([job] { post_run(job); })) return std::nullopt;
    }
    // Looked at again with the turn held: the map that had it may have recorded the size
    // between the first look and the turn.
    if (std::optional<std::size_t> size = map_sizes().known(*job->size_key)) {
      if (job->unknown_turn) {
        map_sizes().leave_unknown();
        job->unknown_turn = false;
      }
      job->paid_ahead = true;
      LineShare& share = *job->work.share;
      if (!share.request(share.held() + *size, [job] { post_run(job); })) return std::nullopt;
    }
  }
  RequestEnvelope request = std::move(*job->work.request);
  job->work.request.reset();
  return answer_request_parts(request);
}

// Sets `answer` to the out-of-memory answer of the job's request; the exception that stops
// it when even that cannot be built.
std::exception_ptr answer_out_of_memory(const Job& job, AnswerLine& answer) {
  try {
    answer = AnswerLine{out_of_memory_answer(job.work.request ? &*job.work.request : nullptr),
                        {}, {}};
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

void run(const std::shared_ptr<Job>& job) {
  lower_priority_of_this_thread();
  std::exception_ptr failure;
  AnswerLine answer;
  try {
    std::optional<AnswerLine> answered = answer_or_wait(job);
    if (!answered) return;
    answer = std::move(*answered);
  } catch (const std::bad_alloc&) {
    // Memory ran out while the request was handed on (answer_request answers for its own).
    failure = answer_out_of_memory(*job, answer);
  } catch (...) {
    failure = std::current_exception();
  }
  if (job->turn) job->turns.leave(*job->turn);
  job->work.request.reset();
  std::size_t answer_bytes = answer_line_bytes(answer) + 1;
  if (job->unknown_turn) {
    // Paid before the maps behind it are sized, when there is room for it now.
    LineShare& share = *job->work.share;
    (void)share.request(share.held() + answer_bytes, nullptr);
  }
  asio::thread_pool& pool = job->pool;
  job->done(failure, std::move(answer));
  if (job->size_key) map_sizes().record(*job->size_key, answer_bytes);
  if (job->unknown_turn) map_sizes().leave_unknown();
  return_free_memory_soon(pool);
}

}  // namespace

bool TurnQueue::enter(engine::FileIdentity file, std::function<void()> resume) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto [entry, fresh] = waiting_.try_emplace(file);
  if (fresh) return true;
  entry->second.push_back(std::move(resume));
  return false;
}

void TurnQueue::leave(engine::FileIdentity file) {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto entry = waiting_.find(file);
    if (entry == waiting_.end()) return;
    if (entry->second.empty()) {
      waiting_.erase(entry);
      return;
    }
    next = std::move(entry->second.front());
    entry->second.pop_front();
  }
  next();
}

std::size_t TurnQueue::held_keys() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_.size();
}

std::optional<engine::FileIdentity> patch_turn_key(const RequestEnvelope& request) {
  if (request.version != PROTOCOL_VERSION || request.action != "patch.apply") return std::nullopt;
  std::optional<std::string> target = payload_string(request.payload.text, "target");
  if (!target || target->empty()) return std::nullopt;
  engine::Result<engine::FileIdentity> file = engine::identity_of_path(*target);
  if (!file) return std::nullopt;
  return *file;
}

void answer_on_pool(asio::thread_pool& pool, TurnQueue& turns, BlockingWork work, AnswerDone done) {
  post_run(std::make_shared<Job>(Job{pool, turns, std::move(work), std::move(done), {}}));
}

}  // namespace adapter
