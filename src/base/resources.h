// Text resources built into the core from web/scripts/ (the build writes the site origin into them).
#pragma once

#include <string_view>

namespace kesa::res {

// The resource's bytes; empty when there is none by that path.
std::string_view core_resource(std::string_view path);

}  // namespace kesa::res
