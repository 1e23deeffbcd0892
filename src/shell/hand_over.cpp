/*
 * Writes a HandOver as one JSON object with "args", "cwd" and, when not empty, "token", and reads
 * such text back, failing unless it is an object with an array of strings under "args" and a
 * string under "cwd".
 */
#include "shell/hand_over.h"

#include <nlohmann/json.hpp>

namespace kesa::shell {

std::string encode_hand_over(const HandOver& message) {
  nlohmann::json json{{"args", message.args}, {"cwd", message.cwd}};
  if (!message.activation_token.empty()) json["token"] = message.activation_token;
  return json.dump();
}

Result<HandOver> decode_hand_over(std::string_view text) {
  // Parsing without exceptions: malformed text comes back as a discarded value and ends in the
  // first failure below.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("hand-over is not a JSON object");
  auto args = json.find("args");
  auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) {
    return fail("hand-over lacks its arguments or working folder");
  }
  HandOver message;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return fail("hand-over argument is not text");
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = cwd->get<std::string>();
  // The token never makes a hand-over unreadable.
  if (auto token = json.find("token"); token != json.end() && token->is_string()) {
    message.activation_token = token->get<std::string>();
  }
  return message;
}

}  // namespace kesa::shell
