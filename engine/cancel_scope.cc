/*
 * Keeps one cancel flag pointer per thread: a scope installs its flag and puts back the previous
 * one when it ends, so nested scopes must end innermost first, on their own thread.
 */
#include "engine/engine.h"

namespace engine {

namespace {

thread_local const std::atomic<bool>* current_flag = nullptr;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) : outer_(current_flag) {
  current_flag = &flag;
}

CancelScope::~CancelScope() { current_flag = outer_; }

bool cancel_requested() {
  return current_flag != nullptr && current_flag->load(std::memory_order_relaxed);
}

}  // namespace engine
