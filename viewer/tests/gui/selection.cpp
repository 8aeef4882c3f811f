// Prints the text of the X selection PRIMARY (or CLIPBOARD with --clipboard), for the window tests to
// read what a dialog shows.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool clipboard = argc > 1 && std::strcmp(argv[1], "--clipboard") == 0;
  GtkClipboard* c = gtk_clipboard_get(clipboard ? GDK_SELECTION_CLIPBOARD : GDK_SELECTION_PRIMARY);
  gchar* text = gtk_clipboard_wait_for_text(c);
  if (!text) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}
