// Start-up and the accept loop. There is one worker thread per processor the process may use
// (engine::usable_processors(): its affinity mask and CPU limit, not the machine's count), each
// running its own io_context; accepted connections are dealt to the workers in turn and stay
// on theirs. (One io_context shared by all workers hands every readiness event through a
// futex wake-up to another thread, which on loopback costs more than the request itself.)
// A separate thread pool takes the blocking work (name resolution, the engine operations of
// requests, and the decoding and answering of long envelope lines), so a long action or a
// long line never holds up reading and writing on other connections.
#include "tcp/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "json/json_writer.h"
#include "tcp/allocator.h"
#include "tcp/connection.h"
#include "tcp/listen_address.h"

namespace adapter {

namespace {

using asio::ip::tcp;

// Running out of descriptors or kernel memory passes once connections close; ending the
// service for it would let any local client stop it by opening connections.
bool is_resource_shortage(const std::error_code& ec) {
  int value = ec.value();
  return ec.category() == asio::system_category() &&
         (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

// Errors that Linux reports from accept for a connection that already failed; they concern
// that connection only, not the listener.
bool is_failed_pending_connection(const std::error_code& ec) {
  int value = ec.value();
  return ec.category() == asio::system_category() &&
         (value == ECONNABORTED || value == EPROTO || value == ENETDOWN || value == ENOPROTOOPT ||
          value == EHOSTDOWN || value == ENONET || value == EHOSTUNREACH || value == EOPNOTSUPP ||
          value == ENETUNREACH);
}

// The worker event loops, each run by one thread.
struct Workers {
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  size_t next = 0;

  asio::io_context& next_loop() { return *loops[next++ % loops.size()]; }

  // Stops every loop and joins its thread; live connections are dropped with them.
  void stop() {
    guards.clear();
    for (auto& loop : loops) loop->stop();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }
};

// Accepts forever, dealing connections to the workers; returns the failure that ended it.
asio::awaitable<std::string> accept_loop(tcp::acceptor& acceptor, Workers& workers,
                                         ConnectionSettings settings, asio::thread_pool& blocking) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    std::error_code ec;
    asio::io_context& loop = workers.next_loop();
    tcp::socket socket =
        co_await acceptor.async_accept(loop, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::would_block || ec == asio::error::try_again ||
        is_failed_pending_connection(ec)) {
      continue;
    }
    if (is_resource_shortage(ec)) {
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (ec) co_return ec.message();
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) continue;  // the peer has already gone
    asio::co_spawn(loop, handle_connection(std::move(socket), peer, blocking, settings),
                   asio::detached);
  }
}

int stop_with(const StopFailure& failure, std::string_view more = {}) {
  std::string lines = "Error: " + stop_message(failure) + "\n";
  lines += more;
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
  return 1;
}

// The stop of a start whose address could not be resolved or bound.
int stop_listening(const engine::Error& error, std::string_view address) {
  return stop_with({error.text, {}}, cannot_listen_line(address, listen_address_origin()));
}

bool needs_quoting(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return true;
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string cannot_listen_line(std::string_view address, std::string_view origin) {
  std::string line = "vorn_adapter: cannot listen on ";
  if (needs_quoting(address)) {
    json::append_string(line, address);
  } else {
    line += address;
  }
  line += " (";
  line += origin;
  line += ")\n";
  return line;
}

std::string stop_message(const StopFailure& failure) {
  std::string text = failure.text;
  if (failure.causes.empty()) return text;
  text += "\n\nCaused by:";
  for (size_t i = 0; i < failure.causes.size(); ++i) {
    text += "\n    ";
    if (failure.causes.size() > 1) text += std::to_string(i) + ": ";
    text += failure.causes[i];
  }
  return text;
}

int run_service() {
  raise_open_file_limit();
  tune_allocator();
  unsigned worker_count = engine::usable_processors();
  // Engine calls block, so the pool is wide: a few slow requests must not queue the rest.
  unsigned blocking_threads = std::max(16u, 4 * worker_count);
  static LineBudget line_budget(line_budget_from_environment());

  Workers workers;
  std::optional<asio::thread_pool> blocking;
  try {
    for (unsigned i = 0; i < worker_count; ++i) {
      workers.loops.push_back(std::make_unique<asio::io_context>(1));
      workers.guards.push_back(asio::make_work_guard(*workers.loops.back()));
      // A socket object brings up the loop's readiness driver now, so that running out of
      // descriptors later cannot fail inside the accept loop.
      tcp::socket driver(*workers.loops.back());
    }
    blocking.emplace(blocking_threads);
    prepare_free_memory_return(*blocking);
    for (auto& loop : workers.loops) {
      workers.threads.emplace_back([&loop] { loop->run(); });
    }
  } catch (const std::exception& e) {
    workers.stop();
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }

  std::string address = listen_address_text();
  std::promise<engine::Result<std::vector<tcp::endpoint>>> resolved;
  asio::post(*blocking, [&] { resolved.set_value(resolve_listen_address(address)); });
  engine::Result<std::vector<tcp::endpoint>> endpoints = resolved.get_future().get();
  if (!endpoints) {
    workers.stop();
    return stop_listening(endpoints.error(), address);
  }
  asio::io_context& accepting = *workers.loops.front();
  engine::Result<tcp::acceptor> acceptor = bind_listener(accepting, *endpoints);
  if (!acceptor) {
    workers.stop();
    return stop_listening(acceptor.error(), address);
  }
  std::string ready = "vorn_adapter listening on " + address + "\n";
  std::fwrite(ready.data(), 1, ready.size(), stdout);
  std::fflush(stdout);

  std::promise<std::string> stopped;
  ConnectionSettings settings;
  settings.line_budget = &line_budget;
  settings.line_stall_limit = line_stall_limit_from_environment();
  asio::co_spawn(accepting, accept_loop(*acceptor, workers, settings, *blocking),
                 [&stopped](std::exception_ptr error, std::string failure) {
                   if (error) failure = "accept loop failed";
                   stopped.set_value(std::move(failure));
                 });
  std::string failure = stopped.get_future().get();
  workers.stop();
  int status = stop_with({failure, {}});
  // Engine work may still be running on the blocking pool; it is not waited for.
  std::_Exit(status);
}

}  // namespace adapter
