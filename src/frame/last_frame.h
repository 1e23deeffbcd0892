// What the last layout saw, so the next one knows what changed.
#pragma once

#include <mutex>
#include <optional>

namespace kesa::frame {

struct LastFrame {
  std::mutex mu;
  std::optional<bool> full;  // unknown until the first layout
  bool max = false;
};

}  // namespace kesa::frame
