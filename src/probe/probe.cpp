/*
 * Runs kesa-probe: argv[1] picks a handler from the registry, then each non-blank stdin line is
 * parsed as JSON, handed to that handler, and answered with exactly one JSON line on stdout. A
 * parse error or a handler exception becomes {"error": message}, so one bad line does not end the
 * run.
 */
#include "probe/probe.h"

#include <iostream>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <string>

namespace kesa::probe {

std::map<std::string, Handler>& commands() {
  // A function-local static exists before first use, so Register objects in other files can add to
  // it during static initialisation whatever their order.
  static std::map<std::string, Handler> table;
  return table;
}

}  // namespace kesa::probe

int main(int argc, char** argv) {
  using kesa::probe::commands;
  if (argc != 2 || !commands().contains(argv[1])) {
    std::cerr << "usage: kesa-probe COMMAND < lines of JSON\ncommands:";
    for (const auto& [name, _] : commands()) std::cerr << ' ' << name;
    std::cerr << '\n';
    return 2;
  }
#ifdef _WIN32
  // Lines end in "\n" alone, as on Linux: the answers are compared byte for byte.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const auto& handler = commands().at(argv[1]);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Lines of only spaces, tabs or CR get no answer line at all.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json out;
    try {
      out = handler(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      out = {{"error", e.what()}};
    }
    // endl flushes each answer, so a script reading line by line sees it at once.
    std::cout << out.dump() << std::endl;
  }
  return 0;
}
