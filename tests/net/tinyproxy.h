// Debian's tinyproxy on a free loopback port, for tests that must see requests go through a
// real proxy. Its log comes through its stdout, line by line.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child.h"
#include "unit/test_support.h"

namespace kesa::test {

class Tinyproxy {
 public:
  Tinyproxy() {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = free_port();
      write_file(dir_.path() / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                                     "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\n"
                                                     "MaxClients 50\nAllow 127.0.0.1\n");
      child_ = std::make_unique<Child>(std::vector<std::string>{
          "tinyproxy", "-d", "-c", (dir_.path() / "tinyproxy.conf").string()});
      while (auto line = child_->read_line(std::chrono::seconds(10))) {
        if (line->find("Accepting connections") != std::string::npos) {
          ready_ = true;
          break;
        }
      }
    }
  }

  bool ready() const { return ready_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The CONNECT requests logged so far ("CONNECT host:port HTTP/1.1"). The proxy logs a
  // CONNECT before it answers it, so once a request is answered its line is already there.
  std::vector<std::string> connects() {
    while (auto line = child_->read_line(std::chrono::milliseconds(0))) {
      if (auto at = line->find("Request (file descriptor"); at != std::string::npos) {
        if (auto c = line->find("CONNECT ", at); c != std::string::npos) connects_.push_back(line->substr(c));
      }
    }
    return connects_;
  }

 private:
  static std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  TempDir dir_;
  std::uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Child> child_;
  std::vector<std::string> connects_;
};

}  // namespace kesa::test
