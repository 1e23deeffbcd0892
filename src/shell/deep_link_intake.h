// The deep links of one run, as an adapter keeps them: the one held from the launch (or the
// latest hand-over), and the handler that hears of later ones. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesa::shell {

class DeepLinkIntake {
 public:
  DeepLinkIntake(std::vector<std::string> schemes, const std::vector<std::string>& launch_args);

  std::optional<std::string> held();
  void on_link(std::function<void(const std::vector<std::string>& links)> handler);
  // A later copy's command line: a deep link in it is held from now on and goes to the handler,
  // called without the lock so that it may ask for the held link itself.
  void take(const std::vector<std::string>& args);

 private:
  std::vector<std::string> schemes_;
  std::mutex mu_;
  std::optional<std::string> held_;
  std::function<void(const std::vector<std::string>&)> handler_;
};

}  // namespace kesa::shell
