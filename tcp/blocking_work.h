// Requests answered on the blocking pool, off the I/O workers: those whose action walks a
// tree, reads files or starts a process, and envelope lines long enough that decoding them
// would hold up the other connections of a worker.
#pragma once

#include <asio/thread_pool.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/envelope.h"
#include "tcp/line_budget.h"

namespace adapter {

// Envelope lines from this length on are decoded on the blocking pool.
inline constexpr std::size_t LONG_LINE_BYTES = 64 * 1024;

// Turns per file: one holder at a time, the others wait in the order they came without
// holding a thread. Safe for concurrent use; a file is kept only while its turn is held.
class TurnQueue {
 public:
  // True when the turn of `file` is the caller's now. Otherwise `resume` is called once it
  // is, on the thread that ends the turn before.
  bool enter(engine::FileIdentity file, std::function<void()> resume);
  // Ends the caller's turn of `file` and hands it to the next waiting one.
  void leave(engine::FileIdentity file);
  // Keys whose turn is held right now.
  std::size_t held_keys() const;

 private:
  mutable std::mutex mutex_;
  std::map<engine::FileIdentity, std::deque<std::function<void()>>> waiting_;
};

// What a connection hands over: an envelope line still to be decoded, or a decoded request,
// and the connection's part of the line budget, which will hold the answer.
struct BlockingWork {
  std::string_view line;  // REQUIRES: stays valid until `done` was called
  std::optional<RequestEnvelope> request;
  LineShare* share = nullptr;  // when set, the work waits for its turn of it
};

// Called once, on a pool thread, with the answer line or the exception that ended the work.
using AnswerDone = std::function<void(std::exception_ptr, AnswerLine)>;

// Answers `work` on `pool`. Patches of one target file take turns in `turns`, whichever of
// the file's names they give: a patch waiting for its turn holds no thread, so a long queue
// of patches of one file does not keep other requests from the pool. A request with a share
// starts only once it has its turn of the budget (LineShare::request_turn), also without
// holding a thread: while answers wait for room, no more are made. Since
// a connection hands over one request at a time and the pool takes work in order, the
// pool's threads are shared between connections in turn.
void answer_on_pool(asio::thread_pool& pool, TurnQueue& turns, BlockingWork work, AnswerDone done);

// The file whose patch turn `request` must wait for: the identity of a "patch.apply" target
// (links followed), none for other requests or a target that cannot be reached.
std::optional<engine::FileIdentity> patch_turn_key(const RequestEnvelope& request);

}  // namespace adapter
