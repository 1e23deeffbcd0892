/*
 * Answers one web message from the title-bar page. The sender must be the bar page of the local
 * origin, and the message a JSON object with an unsigned "id" and a string "command"; anything
 * else gets no reply. The command's name is checked with config::may_call for the view. The whole
 * command, argument included, then goes to the runner, whose result becomes the reply.
 */
#include "bar/channel.h"

#include <nlohmann/json.hpp>

#include "bar/drag_areas.h"
#include "base/url.h"
#include "main/config.h"

namespace kesa::bar {

// For example, "set_drag_areas [[0,0,100,30]]" yields "set_drag_areas". "set_drag_areas" without a
// space stays as it is, as does any other command.
std::string_view command_name(std::string_view command) {
  const std::string prefix = std::string(SET_DRAG_AREAS) + " ";
  return command.starts_with(prefix) ? SET_DRAG_AREAS : command;
}

bool from_bar_page(std::string_view source) {
  // Parsed once and kept. The match compares scheme, host and port, requires an empty username and
  // password, and requires the exact path, so query and fragment never matter.
  static const auto local = url::parse(config::LOCAL_ORIGIN);
  const auto u = url::parse(source);
  return u && local && u->scheme() == local->scheme() && u->host() == local->host() && u->port() == local->port() &&
         u->username().empty() && u->password().empty() && u->pathname() == "/bar.html";
}

std::optional<std::string> answer_bar_message(std::string_view view_label, std::string_view source,
                                              std::string_view json, const RunCommand& run) {
  if (!from_bar_page(source)) return std::nullopt;
  // The non-throwing parse turns malformed JSON into a discarded value, which fails the object
  // check below and so gets no reply.
  const auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
      !message.contains("command") || !message["command"].is_string()) {
    return std::nullopt;
  }
  nlohmann::json reply{{"id", message["id"]}};
  const std::string command = message["command"];
  // Permission is decided by the command's name alone, never by its argument; a refusal still
  // echoes the id.
  if (!config::may_call(view_label, config::LOCAL_ORIGIN, command_name(command))) {
    reply["error"] = "refused";
    return reply.dump();
  }
  // A failure becomes the "failed" error, a value becomes an answer of true or false, and none
  // becomes an answer of null.
  auto answer = run(command);
  if (!answer) {
    reply["error"] = "failed";
  } else if (*answer) {
    reply["answer"] = **answer;
  } else {
    reply["answer"] = nullptr;
  }
  return reply.dump();
}

}  // namespace kesa::bar
