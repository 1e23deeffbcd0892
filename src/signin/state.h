// The running sign-in, if any: what the sign-in threads and the sign-in actions share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "net/client.h"

namespace kesa::signin {

struct Running {
  std::string page;  // the sign-in page in the browser, with its challenge
  std::uint64_t generation = 0;
};

// How the sign-in reaches the site's API: net::post_json, or a stand-in in tests.
using PostJson =
    std::function<Result<std::pair<net::Status, nlohmann::json>>(std::string_view path, const nlohmann::json& body)>;

// Starting a sign-in replaces the one held; a thread whose generation is no longer held stops
// at its next look. The lock is never held with another one, nor across a request.
class SignInState {
 public:
  // Every start takes the next number, from 1 on.
  std::uint64_t next_generation() { return counter_.fetch_add(1); }

  void store(Running running) {
    std::lock_guard lock(mu_);
    running_ = std::move(running);
  }
  std::optional<Running> held() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  bool holds(std::uint64_t generation) const {
    std::lock_guard lock(mu_);
    return running_ && running_->generation == generation;
  }
  // Empties the state if it still holds that generation.
  void end(std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (running_ && running_->generation == generation) running_.reset();
  }
  void clear() {
    std::lock_guard lock(mu_);
    running_.reset();
  }

  PostJson post = [](std::string_view path, const nlohmann::json& body) { return net::post_json(path, body); };

 private:
  std::atomic<std::uint64_t> counter_{1};
  mutable std::mutex mu_;
  std::optional<Running> running_;
};

}  // namespace kesa::signin
