#pragma once
// Runs one function on a new thread with a stack of a chosen size and waits for it: the application context is
// built by one very large routine that needs more stack than a default thread has.
#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace common {

// Starts `work` on a thread named `name` with `stack_bytes` of stack, waits until it ends. Fails only when the
// thread cannot be started ("unable to create thread with 8MiB stack: <os error>" style text is the caller's).
Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace common
