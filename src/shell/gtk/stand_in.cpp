#include "shell/gtk/stand_in.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gobject.h"
#include "shell/gtk/local_scheme.h"

namespace kesa::shell::gtk {
namespace {

// As the local pages draw them: the first screen's mark 84 px wide, the strip's 13 px high,
// window buttons 46 px wide with 10 px glyphs, a 1 px line under the strip.
constexpr int MARK_WIDTH = 84;
constexpr int LOGO_HEIGHT = 13;
constexpr int BUTTON_WIDTH = 46;
constexpr double GLYPH = 10;
// The mark's view box is 100 × 67.8.
constexpr double MARK_RATIO = 67.8 / 100;
// The first screen's breathing: 0.35 → 0.9 → 0.35 over 1.6 s, from 0.4 s after the start.
constexpr double BREATH_DELAY = 0.4, BREATH_PERIOD = 1.6, DIM = 0.35, LIT = 0.9;
// The first screen says it is still connecting when the site has not shown a page by then.
constexpr std::chrono::seconds SLOW_AFTER{4};

// The mark's outline as web/pages/logo.svg gives it, in its own units: absolute moves, lines, cubic
// curves and closes, all the mark uses (anything else gives no mark rather than a wrong one).
// Drawn as a path, the first screen needs no image loader: the SVG one alone maps several MiB.
cairo_path_t* mark_path() {
  const std::string_view svg = ui_file("logo.svg");
  const auto at = svg.find(" d=\"");
  const auto end = at == std::string_view::npos ? at : svg.find('"', at + 4);
  if (end == std::string_view::npos) return nullptr;
  const std::string d(svg.substr(at + 4, end - at - 4));

  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  char command = 0;
  std::vector<double> numbers;
  const auto draw = [&]() {
    const std::size_t n = numbers.size();
    switch (command) {
      case 0: return n == 0;
      case 'M':
      case 'L':
        if (n == 0 || n % 2 != 0) return false;
        for (std::size_t i = 0; i < n; i += 2) {
          if (command == 'M' && i == 0) {
            cairo_move_to(cr, numbers[i], numbers[i + 1]);
          } else {
            cairo_line_to(cr, numbers[i], numbers[i + 1]);
          }
        }
        return true;
      case 'C':
        if (n == 0 || n % 6 != 0) return false;
        for (std::size_t i = 0; i < n; i += 6) {
          cairo_curve_to(cr, numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3], numbers[i + 4], numbers[i + 5]);
        }
        return true;
      case 'Z':
      case 'z':
        cairo_close_path(cr);
        return n == 0;
      default: return false;
    }
  };
  bool ok = true;
  for (const char* p = d.c_str(); ok && *p != '\0';) {
    if (std::isalpha(static_cast<unsigned char>(*p))) {
      ok = draw();
      command = *p++;
      numbers.clear();
    } else if (*p == ' ' || *p == ',' || *p == '\n' || *p == '\t') {
      ++p;
    } else {
      char* next = nullptr;
      numbers.push_back(std::strtod(p, &next));
      ok = next != p;
      p = next;
    }
  }
  ok = ok && draw();
  cairo_path_t* path = ok ? cairo_copy_path(cr) : nullptr;
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  return path;
}

// The mark `width` pixels wide with its top left at (x, y).
void paint_mark(cairo_t* cr, const cairo_path_t* mark, double x, double y, double width, double alpha) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, width / 100, width / 100);
  cairo_new_path(cr);
  cairo_append_path(cr, mark);
  cairo_set_source_rgba(cr, 1, 1, 1, alpha);
  cairo_fill(cr);
  cairo_restore(cr);
}

void fill(cairo_t* cr, Rgba c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
  cairo_paint(cr);
}

double ease_in_out(double t) { return 0.5 - 0.5 * std::cos(std::numbers::pi * t); }

// The opacity of the breathing mark `seconds` after the first screen appeared.
double breath(double seconds) {
  if (seconds <= BREATH_DELAY) return DIM;
  const double phase = std::fmod(seconds - BREATH_DELAY, BREATH_PERIOD) / BREATH_PERIOD;
  const double half = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  return DIM + (LIT - DIM) * ease_in_out(half);
}

bool reduced_motion() {
  gboolean animations = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
  return animations == FALSE;
}

// One line of text in the source's colour, at the point `at` gives for its pixel size.
template <typename F>
void show_text(GtkWidget* widget, cairo_t* cr, const char* text, const char* font_name, F at) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
  PangoFontDescription* font = pango_font_description_from_string(font_name);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  int text_w = 0, text_h = 0;
  pango_layout_get_pixel_size(layout, &text_w, &text_h);
  const auto [x, y] = at(text_w, text_h);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// The plane owns the layer; `slot` is cleared when it goes, with the plane or by itself.
void layer(GtkWidget*& slot, GtkWidget* plane, GCallback draw, gpointer data) {
  slot = gtk_drawing_area_new();
  g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  g_signal_connect(slot, "draw", draw, data);
  gtk_fixed_put(GTK_FIXED(plane), slot, 0, 0);
  gtk_widget_show(slot);
}

void drop(GtkWidget*& slot) {
  GtkWidget* widget = std::exchange(slot, nullptr);
  if (widget == nullptr) return;
  g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&slot));
  gtk_widget_destroy(widget);
}

}  // namespace

StandIn::StandIn(GtkWidget* plane, GtkWindow* window, int strip, Rgba background,
                 std::function<void(std::string_view)> command)
    : plane_(plane), window_(window), strip_height_(strip), background_(background), command_(std::move(command)) {
  mark_ = mark_path();
  started_ = g_get_monotonic_time();
  layer(screen_, plane_, G_CALLBACK(draw_screen), this);
  make_strip();
  if (!reduced_motion()) breathing_ = g_timeout_add(40, &StandIn::breathe, this);
  // Without the breathing nothing else draws the screen again.
  slow_ = g_timeout_add(static_cast<guint>(SLOW_AFTER.count() * 1000 + 50), &StandIn::on_slow, this);
}

gboolean StandIn::on_slow(gpointer data) {
  auto* self = static_cast<StandIn*>(data);
  self->slow_ = 0;
  if (self->screen_ != nullptr) gtk_widget_queue_draw(self->screen_);
  return G_SOURCE_REMOVE;
}

void StandIn::make_strip() {
  layer(strip_, plane_, G_CALLBACK(draw_strip), this);
  gtk_widget_add_events(strip_, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(strip_, "button-press-event", G_CALLBACK(press_strip), this);
  // Redrawn for the glyph of maximise, which turns into restore.
  g_signal_connect_object(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer area) {
                            gtk_widget_queue_draw(GTK_WIDGET(area));
                            return FALSE;
                          }),
                          strip_, GConnectFlags{});
}

void StandIn::strip_again() {
  if (strip_ != nullptr) return;
  make_strip();
  place();
}

StandIn::~StandIn() {
  strip_done();
  screen_done();
  if (mark_ != nullptr) cairo_path_destroy(mark_);
}

void StandIn::resize(int width, int height) {
  width_ = width;
  height_ = height;
  place();
}

void StandIn::place() {
  const int strip = std::min(strip_height_, height_);
  if (strip_ != nullptr) {
    gtk_widget_set_size_request(strip_, width_, strip);
  }
  if (screen_ != nullptr) {
    gtk_widget_set_size_request(screen_, width_, height_ - strip);
    gtk_fixed_move(GTK_FIXED(plane_), screen_, 0, strip);
  }
}

void StandIn::strip_done() { drop(strip_); }

void StandIn::screen_done() {
  if (breathing_ != 0) g_source_remove(std::exchange(breathing_, 0));
  if (slow_ != 0) g_source_remove(std::exchange(slow_, 0));
  drop(screen_);
}

gboolean StandIn::breathe(gpointer data) {
  auto* self = static_cast<StandIn*>(data);
  if (self->screen_ == nullptr) {
    self->breathing_ = 0;
    return G_SOURCE_REMOVE;
  }
  const int w = gtk_widget_get_allocated_width(self->screen_), h = gtk_widget_get_allocated_height(self->screen_);
  // The mark and, below it, the note.
  gtk_widget_queue_draw_area(self->screen_, w / 2 - 2 * MARK_WIDTH, h / 2 - MARK_WIDTH, MARK_WIDTH * 4, MARK_WIDTH * 2);
  return G_SOURCE_CONTINUE;
}

gboolean StandIn::draw_screen(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<StandIn*>(data);
  fill(cr, self->background_);
  if (self->mark_ == nullptr) return TRUE;
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  const int mw = MARK_WIDTH, mh = static_cast<int>(std::lround(MARK_WIDTH * MARK_RATIO));
  const double seconds = static_cast<double>(g_get_monotonic_time() - self->started_) / G_USEC_PER_SEC;
  paint_mark(cr, self->mark_, (w - mw) / 2, (h - mh) / 2, mw, self->breathing_ != 0 ? breath(seconds) : LIT);
  // A site that takes this long has not failed (that is the offline page's to say), but the
  // user should see that something is still going on.
  if (seconds >= SLOW_AFTER.count()) {
    cairo_set_source_rgba(cr, 0x9a / 255.0, 0x9e / 255.0, 0xa8 / 255.0, 1);
    show_text(widget, cr, "Still connecting to Kesa...", "Sans 10.5", [&](int text_w, int) {
      return std::pair<double, double>((w - text_w) / 2, (h + mh) / 2 + 28);
    });
  }
  return TRUE;
}

int StandIn::button_at(double x) const {
  const int from_right = (width_ - static_cast<int>(x)) / BUTTON_WIDTH;
  return x >= 0 && from_right >= 0 && from_right < 3 ? from_right : -1;
}

gboolean StandIn::draw_strip(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<StandIn*>(data);
  fill(cr, self->background_);
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  // The line under the strip.
  cairo_set_source_rgb(cr, 0x24 / 255.0, 0x26 / 255.0, 0x2c / 255.0);
  cairo_rectangle(cr, 0, h - 1, w, 1);
  cairo_fill(cr);

  // The mark and the name, at the left.
  double x = 14;
  if (self->mark_ != nullptr) {
    const double logo_width = std::lround(LOGO_HEIGHT / MARK_RATIO);
    paint_mark(cr, self->mark_, x, std::round((h - LOGO_HEIGHT) / 2.0), logo_width, 1);
    x += logo_width + 9;
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  show_text(widget, cr, "Kesa", "Sans Semi-Bold 9.5",
            [&](int, int text_h) { return std::pair<double, double>(x, (h - text_h) / 2.0); });

  // Minimise, maximise (or restore), close: white 1 px glyphs centred in their buttons.
  cairo_set_line_width(cr, 1);
  const double top = std::floor((h - GLYPH) / 2) + 0.5;
  auto left_of = [&](int from_right) { return w - BUTTON_WIDTH * (from_right + 1) + (BUTTON_WIDTH - GLYPH) / 2 + 0.5; };
  double gx = left_of(2);
  cairo_move_to(cr, gx, top + GLYPH / 2);
  cairo_line_to(cr, gx + GLYPH, top + GLYPH / 2);
  gx = left_of(1);
  if (gtk_window_is_maximized(self->window_)) {
    cairo_rectangle(cr, gx, top + 2, GLYPH - 3, GLYPH - 3);
    cairo_move_to(cr, gx + 2, top + 2);
    cairo_line_to(cr, gx + 2, top);
    cairo_line_to(cr, gx + GLYPH - 1, top);
    cairo_line_to(cr, gx + GLYPH - 1, top + GLYPH - 3);
    cairo_line_to(cr, gx + GLYPH - 3, top + GLYPH - 3);
  } else {
    cairo_rectangle(cr, gx, top, GLYPH - 1, GLYPH - 1);
  }
  gx = left_of(0);
  cairo_move_to(cr, gx, top);
  cairo_line_to(cr, gx + GLYPH - 1, top + GLYPH - 1);
  cairo_move_to(cr, gx + GLYPH - 1, top);
  cairo_line_to(cr, gx, top + GLYPH - 1);
  cairo_stroke(cr);
  return TRUE;
}

gboolean StandIn::press_strip(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<StandIn*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
  static constexpr std::string_view COMMANDS[] = {"close", "toggle_maximize", "minimize"};
  if (const int button = self->button_at(event->x); button >= 0) {
    if (event->type == GDK_BUTTON_PRESS) self->command_(COMMANDS[button]);
    return TRUE;
  }
  if (event->type == GDK_2BUTTON_PRESS) {
    self->command_("toggle_maximize");
  } else if (event->type == GDK_BUTTON_PRESS) {
    gtk_window_begin_move_drag(self->window_, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  }
  return TRUE;
}

}  // namespace kesa::shell::gtk
