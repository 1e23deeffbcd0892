// The baseline for the start-up and drawing benchmarks: the least a GTK 3 + WebKitGTK program
// does to show one page in a window. Like the app, it keeps its website data on disk (the
// engine's default context); with --ephemeral it keeps none. Prints the wall-clock millisecond
// when the page has loaded, then ends, or with --stay keeps showing the page.
//
// For trying the engine's drawing modes: --policy=never|always|on-demand (never by default, as
// the app draws without a GPU) and --feature=Name=0|1 for any of the engine's feature flags.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

bool stay = false;

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %lld\n", now_ms());
  std::fflush(stdout);
  if (!stay) gtk_main_quit();
}

bool set_feature(WebKitSettings* settings, std::string_view spec) {
  const auto eq = spec.rfind('=');
  if (eq == std::string_view::npos) return false;
  const std::string name(spec.substr(0, eq));
  WebKitFeatureList* all = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (name != webkit_feature_get_identifier(feature)) continue;
    webkit_settings_set_feature_enabled(settings, feature, spec.substr(eq + 1) == "1");
    found = true;
  }
  webkit_feature_list_unref(all);
  return found;
}

}  // namespace

// minimal_webview URL HOST CERT_PEM_FILE [--ephemeral] [--stay] [--policy=P] [--feature=Name=0|1]...
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  gtk_init(&argc, &argv);
  bool ephemeral = false;
  auto policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  for (int i = 4; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--ephemeral") {
      ephemeral = true;
    } else if (arg == "--stay") {
      stay = true;
    } else if (arg == "--policy=always") {
      policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    } else if (arg == "--policy=on-demand") {
      policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    } else if (arg != "--policy=never" && !arg.starts_with("--feature=")) {
      return 2;
    }
  }
  WebKitWebContext* context = ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_get_default();
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[3], &error);
  if (cert == nullptr) return 3;
  webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[2]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // No GPU on the machines this runs on: draw as the app does there.
  webkit_settings_set_hardware_acceleration_policy(settings, policy);
  for (int i = 4; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--feature=") && !set_feature(settings, arg.substr(10))) {
      std::fprintf(stderr, "no such feature: %s\n", argv[i]);
      return 2;
    }
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
