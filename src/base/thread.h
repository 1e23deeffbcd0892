// Short detached threads. Every thread of the app starts here, so an exception escaping a
// body becomes one crash line, and a thread that cannot start is a crash, not a silent miss.
#pragma once

#include <functional>
#include <source_location>

namespace kesa {

void spawn(std::function<void()> body, std::source_location where = std::source_location::current());

}  // namespace kesa
