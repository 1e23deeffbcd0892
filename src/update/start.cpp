/*
 * Builds the app's own Ports: JSON requests and downloads go through the net client, installers
 * start through start_installer, and ending the process calls std::_Exit.
 */
#include <cstdlib>

#include "net/client.h"
#include "update/state.h"

namespace kesa::update {

Ports real_ports() {
  return {
      .get_json = [](std::string_view path) { return net::get_json(path); },
      .download = [](const std::string& url, std::uint64_t ceiling, Sha256& digest,
                     NativeFile file) { return net::download(url, ceiling, digest, file); },
      .start = &start_installer,
      .end_process = [](int code) { std::_Exit(code); },
  };
}

Updates::Updates() : ports(real_ports()) {}

}  // namespace kesa::update
