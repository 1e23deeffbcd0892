// Built only by the core_never_includes_gtk test, with the core's include paths: it must fail.
#include <gtk/gtk.h>
