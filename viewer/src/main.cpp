// ranscope: the main window, its menus and dialogs, and the loaded data.
#include "main.h"

#include <glib/gstdio.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "map.h"
#include "tview.h"

std::optional<Taxa> geoData;
std::optional<Trees> treeData;
Recons* activeRec = nullptr;

namespace {

GtkWidget* itemData = nullptr;    // "Open data...", disabled once data is loaded
GtkWidget* itemRecons = nullptr;  // "Open reconstruction...", enabled once data is loaded

GtkWidget* newMenuItem(GtkWidget* menu, const char* label, GCallback command, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  if (command) g_signal_connect(item, "activate", command, data);
  return item;
}

// One modal error dialog showing message as it is.
void errMsg(GtkWidget* parent, const std::string& message) {
  std::string text = showText(message);
  GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void setTitle(GtkWidget* window, const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window), showText(title).c_str());
}

// Runs a file chooser; the chosen name, or empty when the dialog was not accepted.
std::string runChooser(const char* title, GtkWidget* parent, GtkFileChooserAction action, GtkFileFilter* filter) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent ? GTK_WINDOW(parent) : nullptr, action,
                                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  if (filter) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  std::string name;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      name = file;
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  return name;
}

// Opens name for reading; on failure sets message and gives nullptr.
std::FILE* openTable(const std::string& name, std::string& message) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    int e = errno;
    message = "cannot open " + name + ": " + std::strerror(e);
  }
  return f;
}

void setRec(int index, GtkWidget* window) {
  if (!activeTree || activeTree->Recs.empty()) return;
  int count = static_cast<int>(activeTree->Recs.size());
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  activeTree->ActiveRec = index;
  activeRec = activeTree->Recs[index].get();
  drawTree();
  changeMap();
  setTitle(window, "ranscope: " + activeTree->ID + ": " + activeRec->ID);
}

void menuOpenData(GtkMenuItem*, gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  geoData.reset();
  std::string folder = runChooser("Open Data", window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr);
  if (folder.empty()) return;
  if (g_chdir(folder.c_str()) != 0) {
    int e = errno;
    errMsg(window, "cannot enter " + folder + ": " + std::strerror(e));
    return;
  }
  std::string message;
  std::FILE* f = openTable("records.tab", message);
  if (!f) {
    errMsg(window, message);
    return;
  }
  auto taxa = BioGeoRead(f);
  std::fclose(f);
  if (!taxa) {
    errMsg(window, taxa.error());
    return;
  }
  geoData = std::move(*taxa);
  f = openTable("trees.tab", message);
  if (!f) {
    errMsg(window, message);
    return;
  }
  auto trees = TreeRead(f);
  std::fclose(f);
  if (!trees) {
    errMsg(window, trees.error());
    return;
  }
  treeData = std::move(*trees);
  PrepareTrees(*treeData, *geoData);
  changeTree(&treeData->front());
  gtk_widget_set_sensitive(itemData, FALSE);
  gtk_widget_set_sensitive(itemRecons, TRUE);
  setTitle(window, "ranscope: " + activeTree->ID);
}

void menuOpenRec(GtkMenuItem*, gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  if (!activeTree) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "TAB file");
  gtk_file_filter_add_pattern(filter, "*.tab");
  gtk_file_filter_add_pattern(filter, "*.tsv");
  std::string name = runChooser("Open Reconstruction", window, GTK_FILE_CHOOSER_ACTION_OPEN, filter);
  if (name.empty()) return;
  std::string message;
  std::FILE* f = openTable(name, message);
  if (!f) {
    errMsg(window, message);
    return;
  }
  auto done = ReadRecons(f, *treeData);
  std::fclose(f);
  if (!done) {
    errMsg(window, done.error());
    return;
  }
  setRec(0, window);
}

void menuOpenRaster(GtkMenuItem*, gpointer) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_pixbuf_formats(filter);
  std::string name = runChooser("Open Raster Map", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, filter);
  if (!name.empty()) setRaster(name.c_str());
}

void menuQuit(GtkMenuItem*, gpointer) { gtk_main_quit(); }

gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!activeTree) return FALSE;
  if (keyTree(event)) return FALSE;
  if (!activeRec) return FALSE;
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: setRec(activeTree->ActiveRec + 1, GTK_WIDGET(data)); break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: setRec(activeTree->ActiveRec - 1, GTK_WIDGET(data)); break;
    default: break;
  }
  // Never consumed: the toolkit's own handling of the key follows.
  return FALSE;
}

GtkWidget* newMenu(GtkWidget* bar, const char* label) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = newMenuItem(bar, label, nullptr, nullptr);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  return menu;
}

// A frame for one of the two panes.
GtkWidget* newPane() {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_widget_set_size_request(frame, 50, -1);
  return frame;
}

}  // namespace

std::string showText(std::string_view text) {
  std::string noNul;
  for (char c : text) {
    if (c == '\0') noNul += "\xEF\xBF\xBD";
    else noNul += c;
  }
  gchar* valid = g_utf8_make_valid(noNul.data(), static_cast<gssize>(noNul.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void exposeBuffer(GtkWidget* widget, GdkEventExpose* event, GdkPixmap* buffer) {
  if (buffer)
    gdk_draw_drawable(widget->window, widget->style->fg_gc[GTK_WIDGET_STATE(widget)], buffer, event->area.x,
                      event->area.y, event->area.x, event->area.y, event->area.width, event->area.height);
}

void renewBuffer(GtkWidget* widget, GdkPixmap*& buffer, int width, int height) {
  if (buffer) g_object_unref(buffer);
  buffer = gdk_pixmap_new(widget->window, std::max(width, 1), std::max(height, 1), -1);
}

// What "ranscope --help" prints; the manual page is made from it.
const char* kHelp = R"(usage: ranscope [--help]

Ranscope shows the results of ranmor: the trees of a data folder as cladograms beside a world map, and
on the map the records of the taxa below the selected node, coloured by the part they play in the
node's reconstructed range and event.

Menus:

    File > Open data...
      Chooses a data folder holding records.tab and trees.tab (see 'ranmor help records' and
      'ranmor help trees'). The first tree is shown with its root selected.

    File > Open reconstruction...
      Reads a reconstruction table (as written by 'ranmor ev.flip'); its first reconstruction of the
      shown tree is displayed. Several tables may be read one after the other.

    Map > Open raster...
      Shows an equirectangular world image (PNG, JPEG, GIF...) under the records.

Colours of the records of the selected node: green for the lineages that keep the node's range, red
and blue for the two sides of a vicariance, white for the point or founder side of a point sympatry
or founder event. Glyphs on the tree: black square vicariance, white square sympatry, circle point
sympatry, triangle founder event (on the side of the point or founder descendant).

Keys:

    Control+Page Up, Control+Page Down   previous, next reconstruction of the shown tree
    arrows, Page Up, Page Down            scroll the tree
    Control+arrows, Control+ and Control-, Shift+ and Shift-
                                          widen or narrow the drawing of the tree
    mouse: first button selects a node (tree) or drags (map, tree); the wheel scrolls
)";

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "ranscope");
  gtk_window_resize(GTK_WINDOW(window), 640, 480);
  // Closing the window ends the program as "Quit" does.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* file = newMenu(bar, "File");
  itemData = newMenuItem(file, "Open data...", G_CALLBACK(menuOpenData), window);
  itemRecons = newMenuItem(file, "Open reconstruction...", G_CALLBACK(menuOpenRec), window);
  gtk_widget_set_sensitive(itemRecons, FALSE);
  newMenuItem(file, "Quit", G_CALLBACK(menuQuit), nullptr);
  GtkWidget* map = newMenu(bar, "Map");
  newMenuItem(map, "Open raster...", G_CALLBACK(menuOpenRaster), nullptr);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, TRUE, 0);

  GtkWidget* paned = gtk_hpaned_new();
  gtk_widget_set_size_request(paned, 100, -1);
  gtk_box_pack_start(GTK_BOX(box), paned, TRUE, TRUE, 0);
  GtkWidget* left = newPane();
  gtk_paned_pack1(GTK_PANED(paned), left, TRUE, FALSE);
  initTree(left);
  GtkWidget* right = newPane();
  gtk_paned_pack2(GTK_PANED(paned), right, TRUE, FALSE);
  initMap(right);

  gtk_widget_show_all(window);
  gtk_widget_add_events(window, GDK_KEY_PRESS_MASK);
  g_signal_connect(window, "key_press_event", G_CALLBACK(keyPress), window);
  gtk_main();
  return 0;
}
