// kesa-probe: a developer tool that answers one JSON object per input line with the core's
// answer, so the core's pure decisions can be checked from scripts. Each subcommand lives in
// its own file and registers itself here.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace kesa::probe {

using Handler = std::function<nlohmann::json(const nlohmann::json& input)>;

std::map<std::string, Handler>& commands();

struct Register {
  Register(const std::string& name, Handler handler) { commands().emplace(name, std::move(handler)); }
};

}  // namespace kesa::probe
