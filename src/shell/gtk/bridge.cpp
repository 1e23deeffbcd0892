/*
 * Turns script messages from a page into window commands. install_bridge registers the
 * reply-capable handler under BRIDGE_NAME and connects on_message to its detailed signal. The
 * handler gets a heap copy of the target, which the signal's destroy notify deletes. Each message
 * must be a string, must pass config::may_call for the view's label, the page's current origin and
 * the command's name, and must then run. A refusal or failure rejects the page's promise with
 * "refused" or "failed"; otherwise the promise resolves to true, false or null.
 */
#include "shell/gtk/bridge.h"

#include "bar/channel.h"
#include "main/config.h"
#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {
namespace {

void refuse(WebKitScriptMessageReply* reply, const char* why) {
  webkit_script_message_reply_return_error_message(reply, why);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const auto& target = *static_cast<BridgeTarget*>(data);
  if (!jsc_value_is_string(message)) {
    refuse(reply, "refused");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(message));
  const std::string command(text.get());
  // The origin is read anew for each message, so a page that has navigated elsewhere is judged by
  // where it is now.
  if (!config::may_call(target.view_label, page_origin(target.page_uri()), bar::command_name(command))) {
    refuse(reply, "refused");
    return TRUE;
  }
  auto answer = target.run(command);
  if (!answer) {
    refuse(reply, "failed");
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* value = *answer == BridgeAnswer::Null ? jsc_value_new_null(context)
                                                  : jsc_value_new_boolean(context, *answer == BridgeAnswer::Yes);
  webkit_script_message_reply_return_value(reply, value);
  // jsc_value_new_* hands back a reference of our own, which is dropped once the reply has been
  // given the value.
  g_object_unref(value);
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, BridgeTarget target) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_NAME, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_NAME;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), new BridgeTarget(std::move(target)),
                        [](gpointer data, GClosure*) { delete static_cast<BridgeTarget*>(data); },
                        GConnectFlags{});
}

std::string page_origin(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return "";
  std::string origin;
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && host[0] != '\0') {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

}  // namespace kesa::shell::gtk
