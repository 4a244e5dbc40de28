#include "tcp/blocking_work.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <memory>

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

// One piece of work on its way through the pool; shared by the closures that carry it
// while it waits for a turn.
struct Job {
  asio::thread_pool& pool;
  TurnQueue& turns;
  BlockingWork work;
  AnswerDone done;
  std::optional<std::string> turn;  // set once the turn of this key is held
};

void run(const std::shared_ptr<Job>& job);

void post_run(const std::shared_ptr<Job>& job) {
  asio::post(job->pool, [job] { run(job); });
}

// The answer to the job's work, or none when the job has been parked behind the patch turn
// of its target (it runs again once the turn is its own).
std::optional<AnswerLine> answer_or_wait(const std::shared_ptr<Job>& job) {
  if (!job->work.request) {
    std::variant<std::string, RequestEnvelope> decoded = answer_or_defer(job->work.line);
    if (auto* text = std::get_if<std::string>(&decoded)) return AnswerLine{std::move(*text), {}, {}};
    job->work.request = std::move(std::get<RequestEnvelope>(decoded));
  }
  if (!job->turn) {
    if (std::optional<std::string> key = patch_turn_key(*job->work.request)) {
      job->turn = std::move(key);
      if (!job->turns.enter(*job->turn, [job] { post_run(job); })) return std::nullopt;
    }
  }
  return answer_request_parts(std::move(*job->work.request));
}

void run(const std::shared_ptr<Job>& job) {
  lower_priority_of_this_thread();
  std::exception_ptr failure;
  AnswerLine answer;
  try {
    std::optional<AnswerLine> answered = answer_or_wait(job);
    if (!answered) return;
    answer = std::move(*answered);
  } catch (...) {
    failure = std::current_exception();
  }
  if (job->turn) job->turns.leave(*job->turn);
  job->work.request.reset();
  asio::thread_pool& pool = job->pool;
  job->done(failure, std::move(answer));
  return_free_memory_soon(pool);
}

}  // namespace

bool TurnQueue::enter(const std::string& key, std::function<void()> resume) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto [entry, fresh] = waiting_.try_emplace(key);
  if (fresh) return true;
  entry->second.push_back(std::move(resume));
  return false;
}

void TurnQueue::leave(const std::string& key) {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto entry = waiting_.find(key);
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

std::optional<std::string> patch_turn_key(const RequestEnvelope& request) {
  if (request.version != PROTOCOL_VERSION || request.action != "patch.apply") return std::nullopt;
  std::optional<std::string> target = payload_string(request.payload.text, "target");
  if (!target || target->empty() || target->find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(target->c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

void answer_on_pool(asio::thread_pool& pool, TurnQueue& turns, BlockingWork work, AnswerDone done) {
  post_run(std::make_shared<Job>(Job{pool, turns, std::move(work), std::move(done), {}}));
}

}  // namespace adapter
