// Runs a function when the guard goes out of scope, also when the scope ends
// by an exception. A standard exception thrown by the function is logged at
// ERROR and swallowed; any other exception ends the process.
#pragma once

#include <functional>
#include <utility>

class AtScopeExit {
 public:
  explicit AtScopeExit(std::function<void()> function) : function_(std::move(function)) {}
  ~AtScopeExit();
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  std::function<void()> function_;
};
