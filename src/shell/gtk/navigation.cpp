// What the view lets a navigation, a new window or a download do.
#include "shell/gtk/view.h"

#include <utility>

#include "nav/rules.h"
#include "shell/gtk/addresses.h"
#include "shell/gtk/window.h"

namespace kesa::shell::gtk {
namespace {

// Anything but GET and HEAD carries data of the page's.
bool sends_data(WebKitURIRequest* request) {
  const char* method = webkit_uri_request_get_http_method(request);
  return method != nullptr && g_ascii_strcasecmp(method, "GET") != 0 && g_ascii_strcasecmp(method, "HEAD") != 0;
}

std::string header_of(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

// The engine asks decide-policy for the navigations of every frame and, in 2.50, does not say
// which frame; only the main frame's load events and its response decision do. The core's
// rules are for top-level navigations, so:
//   - at the action, while the view shows no page or a local page (local pages hold no frames,
//     which also keeps foreign frames out of the title bar), the navigation is top-level;
//   - at any other action the frame is unknown: the view's frame handler screens it before
//     its request (commands and refused addresses stop there, another host's frame goes on);
//   - at the main frame's response, which does know its frame, the core judges the address as a
//     top-level one, and a refused response is dropped before anything of it is shown; a load
//     that fails before any response is judged at its failure, so a link to an unreachable host
//     still reaches the core. Each judgement belongs to one navigation, never to an address's
//     text: a refused address asked for again is judged, and refused, again.
// The start of the main frame's load would be earlier, but there the engine does not yet give
// the new address of a navigation a page started (it holds the view's address back until the
// load commits), so a top-level page of another host is requested before it can be refused.

// What the screen stops never reaches the core's top-level rule: in this engine any frame may be
// the one asking, even when the view's address says the page is ours.
bool ViewImpl::screened(const std::string& uri, bool gesture) {
  return !spec_.on_frame_navigation || spec_.on_frame_navigation(uri, gesture);
}

bool ViewImpl::ask(const std::string& uri) {
  return screened(uri, false) && (!spec_.on_navigation || spec_.on_navigation(uri));
}

bool ViewImpl::top_level_known() const {
  const char* current = webkit_web_view_get_uri(view_.get());
  return current == nullptr || is_local(current);
}

// The main frame's navigation is on its way to uri: true when it may go on.
bool ViewImpl::judge_main(const std::string& uri) {
  if (navigation_.refused) return false;
  if (uri == navigation_.allowed_uri) return true;
  if (ask(uri)) {
    navigation_.allowed_uri = uri;
    return true;
  }
  navigation_.refused = true;
  navigation_.allowed_uri.clear();
  return false;
}

bool ViewImpl::decide_navigation(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  bool yes = false;
  if (!own_load_.empty() && same_address(uri, std::exchange(own_load_, {}))) {
    // The app's own navigation (its local pages among them), not a page's.
    yes = !spec_.on_navigation || spec_.on_navigation(uri);
    allowed_at_action_ = yes ? uri : std::string();
  } else if (sends_data(request) && !nav::may_send(uri, header_of(request, "Origin"))) {
    // Refused before its request: the body never leaves, and the address is not handed to the
    // browser, which would ask for it again without the body (nor at the failure that follows).
    refused_send_ = uri;
  } else if (top_level_known()) {
    yes = ask(uri);
    allowed_at_action_ = yes ? uri : std::string();
  } else if (spec_.on_frame_navigation) {
    yes = spec_.on_frame_navigation(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
  } else {
    return false;  // the engine's default: load; judged once its frame is known
  }
  if (yes) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return true;
}

bool ViewImpl::decide_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  auto* request = webkit_response_policy_decision_get_request(response);
  const std::string uri = webkit_uri_request_get_uri(request);
  navigation_.answered_uri = uri;
  // A page that came of sending data is shown only where the view may show it; never handed to
  // the browser, which would ask for it again without the data.
  if (sends_data(request) && nav::judge_site(uri).kind != nav::Kind::Allow) navigation_.refused = true;
  if (judge_main(uri)) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean ViewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decide_navigation(decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // target=_blank and the like: told, never opened.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      self->tell_new_window(action, uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decide_response(decision);
  }
  return FALSE;
}

// window.open() arrives here without a policy decision. As in browsers, a page may open a window
// only when the user has just acted on it (transient activation): during the click, or within
// a few seconds after it, once per action. Nothing else reaches the handler.
GtkWidget* ViewImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  self->tell_new_window(action, uri != nullptr ? uri : "");
  return nullptr;
}

void ViewImpl::tell_new_window(WebKitNavigationAction* action, const std::string& uri) {
  if (!user_acted(action)) return;
  if (screened(uri, webkit_navigation_action_is_user_gesture(action) != FALSE) && spec_.on_new_window) {
    spec_.on_new_window(uri);
  }
}

// The main frame's own page turned into a download (judged as a top-level page already), or
// anything the user has just clicked or pressed a key for, once per action as with windows.
bool ViewImpl::download_asked(const std::string& uri) {
  if (!navigation_.refused && !uri.empty() && uri == navigation_.answered_uri) return true;
  return activation_.consume(std::chrono::steady_clock::now());
}

bool ViewImpl::user_acted(WebKitNavigationAction* action) {
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  const bool recent = activation_.consume(std::chrono::steady_clock::now());
  return gesture || recent;
}

gboolean ViewImpl::on_activation(GtkWidget*, GdkEvent* event, gpointer data) {
  const auto type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN) {
    static_cast<ViewImpl*>(data)->activation_.activate(std::chrono::steady_clock::now());
  }
  return FALSE;
}

}  // namespace kesa::shell::gtk
