// ranscope: the main window, its menus and dialogs, and the loaded data.
#include "main.h"

#include <glib/gstdio.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "cost.h"
#include "folder.h"
#include "map.h"
#include "sum.h"
#include "text.h"
#include "tview.h"

// Empty until the first folder is read; from then on it is replaced together with treeData, as the
// trees are prepared against these records.
std::optional<Taxa> geoData;
// activeTree points into this, and the Tree menu holds positions in it, so a replacement must drop
// the old pointers first and refill the menu after.
std::optional<Trees> treeData;
// Points into the Recs of activeTree, not owned; null when that tree has no reconstruction. It
// must be cleared before the trees are replaced or another one is shown.
Recons* activeRec = nullptr;

namespace {

constexpr int kTreeItems = 30;        // trees listed in the Tree menu; more are chosen by name
constexpr std::size_t kMessageBytes = 4000;  // an error dialog shows no more of a message
constexpr double kZoomStep = 1.25;    // Control with plus or minus over the map

GtkWidget* mainWindow = nullptr;
GtkWidget* itemData = nullptr;    // "Open data..."
GtkWidget* itemRecons = nullptr;  // "Open reconstruction...", enabled once data is loaded
GtkWidget* treeMenu = nullptr;    // the "Tree" menu, rebuilt for every data folder
GtkWidget* status = nullptr;      // the status bar's text
GtkWidget* legend = nullptr;      // the legend window, while open
std::string note;                 // what the status bar adds about the last loading, until the next
GtkWidget* itemSummary = nullptr; // "Summary", enabled once a table holds reconstructions of several trees
std::string summaryTable;         // the bytes of the last reconstruction table read, which the summary reads again
std::shared_ptr<const FolderTables> dataTables;  // the tables of the data shown, as read
bool summaryShown = false;        // the summary view is chosen
bool summaryBusy = false;         // the toggle is set by the program, not by the user

// The menu takes over the new item. A null command makes an item that does nothing by itself, as
// newMenu needs for the head of a submenu. data is handed to the handler as it is and must outlive
// the item when it is a pointer.
GtkWidget* newMenuItem(GtkWidget* menu, const char* label, GCallback command, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  if (command) g_signal_connect(item, "activate", command, data);
  return item;
}

void newSeparator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// One modal error dialog showing message as it is.
void errMsg(GtkWidget* parent, const std::string& message) {
  // showText comes last because the toolkit takes valid UTF-8, and file names or table text in a
  // message may hold other bytes.
  std::string text = showText(clipText(message, kMessageBytes));
  // The message goes through "%s", so a percent sign in a file name is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Titles name the tree and the reconstruction, each clipped: an X server refuses huge titles.
void setTitle(GtkWidget* window) {
  std::string title = "ranscope";
  if (activeTree) title += ": " + clipText(activeTree->ID);
  if (activeRec) title += ": " + clipText(activeRec->ID);
  gtk_window_set_title(GTK_WINDOW(window), showText(title).c_str());
}

// Runs a file chooser; the chosen name, or empty when the dialog was not accepted.
std::string runChooser(const char* title, GtkWidget* parent, GtkFileChooserAction action, GtkFileFilter* filter,
                       const char* suggested = nullptr) {
  // The action decides the button and whether replacing an existing file must be confirmed;
  // suggested is used for saving alone.
  bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent ? GTK_WINDOW(parent) : nullptr, action,
                                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
                                                  save ? GTK_STOCK_SAVE : GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  // The chooser takes over the filter's floating reference, so callers do not release it.
  if (filter) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (suggested) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested);
  }
  std::string name;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // A choice without a local file name gives null here; name then stays empty and callers treat
    // it like a cancelled dialog.
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      name = file;
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  return name;
}

// Reads the table name whole into bytes: the costs and the summary are computed from the same bytes
// later. On failure sets message.
bool readTable(const std::string& name, std::string& bytes, std::string& message) {
  // bytes is touched on success alone, so a caller's earlier text survives a failed read.
  auto text = ReadFile(name);
  if (!text) {
    message = text.error();
    return false;
  }
  bytes = std::move(*text);
  return true;
}

// One takes the singular and other numbers the plural: "1 tree", "0 trees", "226 trees".
std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The status bar: the selected node and its event, the records marked, the reconstruction on display,
// and a note on the last loading.
void updateStatus() {
  // The label is still null while main sets up the panes, so a call from there does nothing.
  if (!status) return;
  std::string text;
  if (activeTree && activeNode != kNone) {
    const PhyNode& n = activeTree->Nodes[activeNode];
    text = "node " + clipText(n.ID);
    // The summary's figures belong to one tree and are indexed by its nodes, so they are shown
    // just while that tree is the active one.
    if (summaryShown && SummaryTarget() == activeTree) {
      NodeSum ns = SummaryAt(activeNode);
      char figure[32];
      std::snprintf(figure, sizeof figure, "%.3f", ns.Support);
      if (ns.Internal) text += ", support " + std::string(figure) + " over " + plural(SummaryTrees(), "tree", "trees");
    }
    if (n.First == kNone && n.Term && !n.Term->empty()) text += ", terminal " + clipText(*n.Term);
    if (activeRec && n.First != kNone) text += ": " + EventWords(*activeTree, activeRec->Rec[activeNode]);
    text += " | " + plural(recordsShown(), "record shown", "records shown");
    if (activeRec) {
      // ActiveRec counts from 0 and the text from 1: position 0 of three reads "1 of 3".
      text += " | reconstruction " + std::to_string(activeTree->ActiveRec + 1) + " of " +
              std::to_string(activeTree->Recs.size()) + " (" + clipText(activeRec->ID) + ")";
      auto cost = CostOf(*activeRec);
      char figure[400];  // every digit of the largest double
      // The largest double has 309 digits before the point; with sign, point, three decimals and
      // the closing NUL that makes 315 bytes, which fits in 400.
      if (cost) std::snprintf(figure, sizeof figure, "%.3f", *cost);
      text += cost ? std::string(", cost ") + figure : ", no cost: " + cost.error();
    } else
      text += " | no reconstruction";
  }
  // The note is added even when no tree or node is active, and then stands alone without the
  // separator.
  if (!note.empty()) text += (text.empty() ? "" : " | ") + note;
  gtk_label_set_text(GTK_LABEL(status), showText(text).c_str());
}

// Sets the View > Summary toggle without running its command.
void setSummaryToggle(bool on) {
  // Setting the toggle emits "toggled" at once, which runs menuSummary. The flag makes that call
  // return; otherwise it would clear the note and enter renewSummary a second time.
  summaryBusy = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(itemSummary), on);
  summaryBusy = false;
}

// Summarises the last table onto the tree shown, if the summary view is chosen; a failure turns it off
// and says why in the status bar.
void renewSummary() {
  // The old summary goes first, so none is left behind when the view is off or the new one fails.
  // Callers redraw the tree, map and status themselves.
  ForgetSummary();
  if (!summaryShown || !activeTree || !dataTables) return;
  std::string why = Summarise(*dataTables, summaryTable, *activeTree);
  if (!why.empty()) {
    // Turned off rather than kept, so changing trees does not repeat the failure; the user has to
    // choose the view again.
    summaryShown = false;
    setSummaryToggle(false);
    note = "no summary: " + why;
  }
}

// Positions wrap round, which lets the keys step past either end: of three reconstructions, 3
// becomes 0 and -1 becomes 2. A tree without any is left as it is.
void setRec(int index, GtkWidget* window) {
  if (!activeTree || activeTree->Recs.empty()) return;
  int count = static_cast<int>(activeTree->Recs.size());
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  activeTree->ActiveRec = index;
  activeRec = activeTree->Recs[index].get();
  drawTree();
  changeMap();
  setTitle(window);
}

// Shows the tree at position index of the folder's trees with its first reconstruction, if any.
void showTree(int index) {
  Tree* tree = &(*treeData)[index];
  activeRec = nullptr;  // before the map redraws: it belongs to the tree shown so far
  if (summaryShown) {
    activeTree = tree;  // the summary is made for the tree about to be shown
    renewSummary();
  }
  changeTree(tree);
  if (!tree->Recs.empty()) setRec(0, mainWindow);
  // Needed for a tree without reconstructions, where setRec is not called and the title would keep
  // the previous tree's names.
  setTitle(mainWindow);
  updateStatus();
}

// A modal dialog with an entry that completes over names, case-insensitively, matching anywhere in a
// name. The position of the name chosen (picked from the completion, typed whole, or the first that
// holds the typed text), -1 when none or cancelled; typed holds the text accepted, empty when cancelled.
struct Pick {
  // Stays -1 unless a completion row is clicked or entered; pickName then falls back on the typed
  // text. The dialog is kept here so that the handler can close it.
  int chosen = -1;
  GtkWidget* dialog = nullptr;
};

gboolean completionMatches(GtkEntryCompletion*, const gchar* key, GtkTreeIter* iter, gpointer data) {
  // The toolkit gives key normalised and case-folded; column 1 holds each name so.
  gchar* folded = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(data), iter, 1, &folded, -1);
  // Matches anywhere in the name, where the toolkit's own test looks at the beginning.
  bool match = folded && std::strstr(folded, key);
  g_free(folded);
  return match;
}

// Picking a row accepts the dialog at once. TRUE keeps the default handler from copying the row
// into the entry, so the typed text stays as the user left it.
gboolean completionPicked(GtkEntryCompletion*, GtkTreeModel* model, GtkTreeIter* iter, gpointer data) {
  Pick* pick = static_cast<Pick*>(data);
  gtk_tree_model_get(model, iter, 2, &pick->chosen, -1);
  gtk_dialog_response(GTK_DIALOG(pick->dialog), GTK_RESPONSE_ACCEPT);
  return TRUE;
}

// Normalising before folding brings equal letters in different encodings to the same bytes, so
// that plain byte comparison works: "Alnus" and "ALNUS" both become "alnus". Normalising gives
// null for invalid UTF-8, and the text is then folded as it came.
std::string fold(const std::string& text) {
  gchar* normal = g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_ALL);
  gchar* folded = g_utf8_casefold(normal ? normal : text.c_str(), -1);
  std::string out(folded);
  g_free(normal);
  g_free(folded);
  return out;
}

int pickName(GtkWidget* window, const char* title, const char* prompt, const std::vector<std::string>& names,
             std::string& typed) {
  Pick pick;
  pick.dialog = gtk_dialog_new_with_buttons(title, GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_STOCK_CANCEL,
                                            GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(pick.dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* label = gtk_label_new(prompt);
  gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 40);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(pick.dialog)->vbox), box, TRUE, TRUE, 0);

  std::vector<std::string> folded;
  folded.reserve(names.size());
  // Column 0 is the text listed, column 1 its folded form for matching, column 2 the position in
  // names, which the user's choice is returned as.
  GtkListStore* store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  for (size_t i = 0; i < names.size(); i++) {
    // The list holds clipped names, so a search by part looks at the clipped text; the exact
    // comparison further down uses the whole name.
    std::string shown = showText(clipText(names[i]));
    folded.push_back(fold(shown));
    GtkTreeIter iter;
    gtk_list_store_insert_with_values(store, &iter, -1, 0, shown.c_str(), 1, folded.back().c_str(), 2,
                                      static_cast<int>(i), -1);
  }
  GtkEntryCompletion* completion = gtk_entry_completion_new();
  gtk_entry_completion_set_model(completion, GTK_TREE_MODEL(store));
  gtk_entry_completion_set_text_column(completion, 0);
  gtk_entry_completion_set_match_func(completion, completionMatches, store, nullptr);
  gtk_entry_completion_set_popup_completion(completion, TRUE);
  // The handler gets the address of a local. This holds because the dialog runs and is destroyed
  // before the function returns.
  g_signal_connect(completion, "match-selected", G_CALLBACK(completionPicked), &pick);
  gtk_entry_set_completion(GTK_ENTRY(entry), completion);
  // The entry now holds the completion and the completion the store, so our own references can go;
  // both vanish with the dialog.
  g_object_unref(completion);
  g_object_unref(store);

  gtk_widget_show_all(pick.dialog);
  bool accepted = gtk_dialog_run(GTK_DIALOG(pick.dialog)) == GTK_RESPONSE_ACCEPT;
  // Copied before the dialog is destroyed, since the entry owns this text.
  typed = accepted ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
  gtk_widget_destroy(pick.dialog);
  if (!accepted) return -1;
  // A row picked from the list wins over the text in the entry, which may be a fragment that fits
  // several names.
  if (pick.chosen >= 0) return pick.chosen;
  std::string shown = showText(typed), key = fold(shown);
  // An empty key would be found in the first name, so it counts as no choice.
  if (key.empty()) return -1;
  // Three passes run from strict to loose. With "Alnus rubra" and "Alnus", typing "Alnus" gives
  // the second by the exact pass and "alnus" gives it by the folded one; a single search by part
  // would stop at the first. Typing "rub" reaches the last pass and gives "Alnus rubra".
  for (size_t i = 0; i < names.size(); i++)
    if (names[i] == typed) return static_cast<int>(i);
  for (size_t i = 0; i < names.size(); i++)
    if (folded[i] == key) return static_cast<int>(i);
  for (size_t i = 0; i < names.size(); i++)
    if (folded[i].find(key) != std::string::npos) return static_cast<int>(i);
  return -1;
}

void findTaxon(GtkWidget* window) {
  if (!activeTree) return;
  std::vector<std::string> names;
  // Runs parallel to names: the position that pickName returns leads back to the node's Index.
  std::vector<int> nodes;
  for (const PhyNode& n : activeTree->Nodes)
    if (n.First == kNone && n.Term && !n.Term->empty()) {
      names.push_back(*n.Term);
      nodes.push_back(n.Index);
    }
  std::string typed;
  int i = pickName(window, "Find Taxon", "Terminal name (any part, any case):", names, typed);
  if (i >= 0) {
    // Cleared before the node is shown, so that an old failure does not stand beside the new
    // selection.
    note.clear();
    showNode(nodes[i]);
  } else if (!typed.empty()) {
    // Reached when text was accepted but matched nothing. A cancelled dialog leaves typed empty,
    // and the status bar stays as it was.
    note = "no terminal of this tree matches \"" + clipText(typed) + "\"";
    updateStatus();
  }
}

void menuFind(GtkMenuItem*, gpointer data) { findTaxon(GTK_WIDGET(data)); }

// data is the tree's position packed into the pointer, not an address. It stays right because the
// menu is refilled for every folder.
void menuTree(GtkMenuItem*, gpointer data) { showTree(GPOINTER_TO_INT(data)); }

void menuChooseTree(GtkMenuItem*, gpointer data) {
  std::vector<std::string> ids;
  // Taken in the order of treeData, so the position chosen can go to showTree unchanged.
  for (const Tree& t : *treeData) ids.push_back(t.ID);
  std::string typed;
  int i = pickName(GTK_WIDGET(data), "Choose Tree", "Tree identifier (any part, any case):", ids, typed);
  if (i >= 0) showTree(i);
}

// The Tree menu lists the first trees of the folder; a folder of more lets the rest be chosen by name.
void fillTreeMenu(GtkWidget* window) {
  // The toolkit returns a list of its own, so destroying the items while walking it does not
  // disturb the walk; just the list itself needs freeing.
  GList* items = gtk_container_get_children(GTK_CONTAINER(treeMenu));
  for (GList* i = items; i; i = i->next) gtk_widget_destroy(GTK_WIDGET(i->data));
  g_list_free(items);
  int count = static_cast<int>(treeData->size());
  for (int i = 0; i < std::min(count, kTreeItems); i++)
    newMenuItem(treeMenu, showText(clipText((*treeData)[i].ID)).c_str(), G_CALLBACK(menuTree), GINT_TO_POINTER(i));
  // With 30 trees the menu lists them and ends; with 31 it lists 30, a separator and "Choose
  // tree... (31 trees)", which reaches the last one too.
  if (count > kTreeItems) {
    newSeparator(treeMenu);
    newMenuItem(treeMenu, ("Choose tree... (" + std::to_string(count) + " trees)").c_str(), G_CALLBACK(menuChooseTree),
                window);
  }
  gtk_widget_show_all(treeMenu);
}

void menuOpenData(GtkMenuItem*, gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  std::string folder = runChooser("Open Data", window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr);
  if (folder.empty()) return;
  // The two tables are opened by bare name, so the program enters the folder first. It stays there
  // even when a table then fails to read.
  if (g_chdir(folder.c_str()) != 0) {
    // Saved first, because building the message may change errno.
    int e = errno;
    errMsg(window, "cannot enter " + clipText(folder) + ": " + std::strerror(e));
    return;
  }
  // Both tables are read before anything shown changes: a folder that fails leaves the data shown.
  auto tables = std::make_shared<FolderTables>();
  std::string message;
  if (!readTable("records.tab", tables->Records, message)) {
    errMsg(window, message);
    return;
  }
  std::FILE* f = OpenText(tables->Records);
  if (!f) {
    errMsg(window, "cannot read records.tab: out of memory");
    return;
  }
  auto taxa = BioGeoRead(f);
  // Closed while the text it reads is still held by tables; the stream has no copy of its own.
  std::fclose(f);
  if (!taxa) {
    errMsg(window, taxa.error());
    return;
  }
  if (!readTable("trees.tab", tables->Trees, message)) {
    errMsg(window, message);
    return;
  }
  f = OpenText(tables->Trees);
  if (!f) {
    errMsg(window, "cannot read trees.tab: out of memory");
    return;
  }
  auto trees = TreeRead(f);
  std::fclose(f);
  if (!trees) {
    errMsg(window, trees.error());
    return;
  }
  // From here nothing can fail back to the old data. Whatever points into the old trees or is
  // computed from them is dropped before treeData is overwritten.
  activeRec = nullptr;
  ForgetSummary();
  summaryShown = false;
  summaryTable.clear();
  setSummaryToggle(false);
  gtk_widget_set_sensitive(itemSummary, FALSE);
  // At the first folder there are no earlier trees to forget.
  if (treeData) forgetTrees(*treeData);
  forgetTerminals();
  geoData = std::move(*taxa);
  treeData = std::move(*trees);
  // Comes after both moves, as it works on the trees and records in their final place.
  PrepareTrees(*treeData, *geoData);
  // Moving the shared pointer leaves the tables where they are; the cost code and the summary then
  // share the same bytes.
  dataTables = std::move(tables);
  SetCostTables(dataTables);
  note.clear();
  fitMap();
  changeTree(&treeData->front());
  fillTreeMenu(window);
  // A reconstruction table is matched against loaded trees, so the item becomes usable here and
  // stays so.
  gtk_widget_set_sensitive(itemRecons, TRUE);
  setTitle(window);
  updateStatus();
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
  // Read whole: the summary is made later from these bytes, whatever the file holds by then.
  std::string table, message;
  if (!readTable(name, table, message)) {
    errMsg(window, message);
    return;
  }
  std::FILE* f = OpenText(table);
  if (!f) {
    errMsg(window, "cannot read " + clipText(name) + ": out of memory");
    return;
  }
  // Remembered so that the note below can tell whether this table gave the shown tree anything.
  size_t before = activeTree->Recs.size();
  long long matched = 0;
  auto done = ReadRecons(f, *treeData, &matched);
  // The stream reads the bytes of table directly, so it must be closed before table is moved into
  // summaryTable.
  std::fclose(f);
  ForgetCosts();  // also after an error: the rows before it may have changed reconstructions
  if (!done) {
    errMsg(window, done.error());
    // The reconstruction shown stays, as those rows left it: its glyphs, marks and cost are drawn anew.
    drawTree();
    changeMap();
    updateStatus();
    return;
  }
  // Neither case is an error: such a table is accepted, and the status bar says why the display
  // did not change.
  if (matched == 0) note = "the reconstruction table names no tree of the folder";
  else if (activeTree->Recs.size() == before && activeTree->Recs.empty())
    note = "the reconstruction table holds no reconstruction of the tree shown";
  else note.clear();
  // The summary reads this table again; it needs reconstructions of more than one tree.
  summaryTable = std::move(table);
  int withRecs = 0;
  // Trees with at least one reconstruction are counted, not the reconstructions: trees holding 2,
  // 0 and 1 give 2, and the summary becomes available.
  for (const Tree& t : *treeData) withRecs += t.Recs.empty() ? 0 : 1;
  gtk_widget_set_sensitive(itemSummary, withRecs > 1);
  if (withRecs <= 1 && summaryShown) {
    summaryShown = false;
    setSummaryToggle(false);
  }
  // Before setRec, so that the tree and map are redrawn with the new summary. If it fails, its
  // reason replaces the note set above.
  renewSummary();
  setRec(0, window);
  // setRec returns early for a tree without reconstructions, so the note needs this call to
  // appear.
  updateStatus();
}

void menuOpenRaster(GtkMenuItem*, gpointer data) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_pixbuf_formats(filter);
  std::string name = runChooser("Open Raster Map", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, filter);
  if (name.empty()) return;
  // setRaster answers with an empty text on success, as do the two exports below; other text is
  // the reason to show.
  std::string message = setRaster(name.c_str());
  if (!message.empty()) errMsg(GTK_WIDGET(data), message);
}

void menuExportMap(GtkMenuItem*, gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  std::string name = runChooser("Export Map", window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, "map.png");
  if (name.empty()) return;
  std::string message = exportMap(name);
  if (!message.empty()) errMsg(window, "cannot export the map to " + clipText(name) + ": " + message);
}

void menuExportTree(GtkMenuItem*, gpointer data) {
  GtkWidget* window = GTK_WIDGET(data);
  // Checked before the chooser opens, so the user is not asked for a file name in vain.
  if (!activeTree) {
    errMsg(window, "no tree is shown: open a data folder first");
    return;
  }
  std::string name = runChooser("Export Tree", window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, "tree.svg");
  if (name.empty()) return;
  std::string message = exportTree(name);
  if (!message.empty()) errMsg(window, "cannot export the tree to " + clipText(name) + ": " + message);
}

void menuZoomIn(GtkMenuItem*, gpointer) { zoomMap(kZoomStep); }
// The reciprocal, 0.8, undoes one step in: 1.25 times 0.8 is 1.
void menuZoomOut(GtkMenuItem*, gpointer) { zoomMap(1 / kZoomStep); }
void menuFit(GtkMenuItem*, gpointer) { fitMap(); }

void menuQuit(GtkMenuItem*, gpointer) { gtk_main_quit(); }

void menuSummary(GtkCheckMenuItem* item, gpointer) {
  if (summaryBusy) return;
  summaryShown = gtk_check_menu_item_get_active(item);
  note.clear();
  // Has to precede the redrawing, which uses its result. It may also turn summaryShown off again
  // and set a note, so the note is cleared before it.
  renewSummary();
  drawTree();
  changeMap();
  updateStatus();
}

// The legend: what the colours of the marks and the glyphs of the tree mean.
gboolean exposeLegend(GtkWidget* widget, GdkEventExpose*, gpointer) {
  GdkWindow* w = widget->window;
  GtkStyle* style = widget->style;
  GdkGC* black = style->black_gc;
  GdkGC* white = style->white_gc;
  GdkGC* pen = gdk_gc_new(w);
  // One pen serves every colour. A call recolours it and returns it, so the shape must be drawn
  // before the next call.
  auto colour = [&](guint16 r, guint16 g, guint16 b) {
    GdkColor c = {0, r, g, b};
    gdk_gc_set_rgb_fg_color(pen, &c);
    return pen;
  };
  gdk_draw_rectangle(w, white, TRUE, 0, 0, widget->allocation.width, widget->allocation.height);
  // The texts stand in the order of the cases below; a new entry needs a case at the same position
  // and a higher loop limit.
  const char* texts[] = {
      "records of the selected node (no reconstruction shown)",
      "records in the selected node's reconstructed range",
      "first side of a vicariance at the selected node",
      "second side of a vicariance at the selected node",
      "the point or the founder side at the selected node",
      "the selected node",
      "vicariance",
      "sympatry (full, or keeping one side's range)",
      "point sympatry (below the node: the point lies lower)",
      "founder event (points toward the founder)",
  };
  int row = 22;
  for (int i = 0; i < 10; i++) {
    // Rows lie 22 pixels apart from y = 14, so the tenth is centred at 212, within the 230 pixels
    // that menuLegend asks for.
    int x = 16, y = 14 + i * row;
    switch (i) {
      case 0:
        gdk_draw_rectangle(w, colour(0, 65535, 0), TRUE, x - 3, y - 3, 7, 7);
        // An outline covers one pixel more than its stated size, so 6 here frames the filled
        // square of 7.
        gdk_draw_rectangle(w, black, FALSE, x - 3, y - 3, 6, 6);
        break;
      case 1:
      case 2:
      case 3:
      case 4: {
        GdkGC* fill = i == 1 ? colour(0, 65535, 0) : i == 2 ? colour(65535, 0, 0) : i == 3 ? colour(0, 0, 65535) : white;
        // Angles are in 64ths of a degree, so 360 * 64 is the full circle.
        gdk_draw_arc(w, fill, TRUE, x - 3, y - 3, 7, 7, 0, 360 * 64);
        gdk_draw_arc(w, black, FALSE, x - 3, y - 3, 6, 6, 0, 360 * 64);
        break;
      }
      case 5:
        gdk_draw_arc(w, colour(0, 65535, 0), TRUE, x - 5, y - 5, 11, 11, 0, 360 * 64);
        gdk_draw_line(w, black, x - 8, y, x + 8, y);
        break;
      case 6: gdk_draw_rectangle(w, black, TRUE, x - 2, y - 2, 5, 5); break;
      case 7:
        gdk_draw_rectangle(w, white, TRUE, x - 2, y - 2, 5, 5);
        gdk_draw_rectangle(w, black, FALSE, x - 2, y - 2, 4, 4);
        break;
      case 8:
        // The line stands for the branch ending at the node, and the glyph hangs below its end.
        gdk_draw_line(w, black, x - 8, y, x, y);
        gdk_draw_arc(w, black, FALSE, x - 2, y + 2, 4, 4, 0, 360 * 64);
        break;
      case 9: {
        gdk_draw_line(w, black, x - 8, y, x, y);
        GdkPoint corners[3] = {{x - 2, y + 2}, {x + 2, y + 2}, {x, y + 7}};
        gdk_draw_polygon(w, white, TRUE, corners, 3);
        gdk_draw_polygon(w, black, FALSE, corners, 3);
        break;
      }
    }
    PangoLayout* text = gtk_widget_create_pango_layout(widget, texts[i]);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(text, &tw, &th);
    // Centred on the glyph by its measured height: at y = 14, a text 16 pixels high starts at 6.
    gdk_draw_layout(w, black, 36, y - th / 2, text);
    g_object_unref(text);
  }
  g_object_unref(pen);
  return TRUE;
}

gboolean keyLegend(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  // The window is gone after this, so TRUE stops further handling of the key.
  gtk_widget_destroy(window);
  return TRUE;
}

void menuLegend(GtkMenuItem*, gpointer data) {
  // One legend window at a time: a second call raises the open one.
  if (legend) {
    gtk_window_present(GTK_WINDOW(legend));
    return;
  }
  legend = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(legend), "Legend");
  gtk_window_set_transient_for(GTK_WINDOW(legend), GTK_WINDOW(data));
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 400, 230);
  gtk_container_add(GTK_CONTAINER(legend), area);
  g_signal_connect(area, "expose_event", G_CALLBACK(exposeLegend), nullptr);
  // Sets legend back to null however the window is closed, so the next call builds a new one
  // instead of presenting a destroyed widget.
  g_signal_connect(legend, "destroy", G_CALLBACK(gtk_widget_destroyed), &legend);
  g_signal_connect(legend, "key_press_event", G_CALLBACK(keyLegend), nullptr);
  gtk_widget_show_all(legend);
}

gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  bool control = event->state & GDK_CONTROL_MASK;
  // The map's keys: Control+0 fits it; Control with plus or minus zooms it while the pointer is over it,
  // and otherwise goes to the tree as before.
  if (control) {
    switch (event->keyval) {
      case GDK_KEY_0:
      case GDK_KEY_KP_0: fitMap(); return FALSE;
      case GDK_KEY_f:
      case GDK_KEY_F: findTaxon(GTK_WIDGET(data)); return FALSE;
      case GDK_KEY_plus:
      // On many keyboards plus is Shift with this key, so it zooms without Shift as well.
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        if (pointerOverMap()) {
          zoomMap(kZoomStep);
          return FALSE;
        }
        break;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract:
        if (pointerOverMap()) {
          zoomMap(1 / kZoomStep);
          return FALSE;
        }
        break;
      default: break;
    }
  }
  if (!activeTree) return FALSE;
  // The tree gets the key first; a key it uses does not go on to the reconstructions.
  if (keyTree(event)) return FALSE;
  if (!activeRec) return FALSE;
  if (!control) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_Page_Up:
    // Stepping past the last or first reconstruction is left to setRec, which wraps round.
    case GDK_KEY_KP_Page_Up: setRec(activeTree->ActiveRec + 1, GTK_WIDGET(data)); break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: setRec(activeTree->ActiveRec - 1, GTK_WIDGET(data)); break;
    default: break;
  }
  // Never consumed: the toolkit's own handling of the key follows.
  return FALSE;
}

// The bar takes an item like any menu does, so newMenuItem serves here too; the returned menu is
// what gets filled.
GtkWidget* newMenu(GtkWidget* bar, const char* label) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = newMenuItem(bar, label, nullptr, nullptr);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  return menu;
}

// A frame for one of the two panes.
GtkWidget* newPane() {
  GtkWidget* frame = gtk_frame_new(nullptr);
  // Keeps a pane at least 50 pixels wide, since main packs both as not shrinkable; -1 leaves the
  // height free.
  gtk_widget_set_size_request(frame, 50, -1);
  return frame;
}

}  // namespace

// Gives code outside this file a way to refresh the status bar, as updateStatus itself is visible
// here alone.
void statusChanged() { updateStatus(); }

// Makes text fit for the toolkit. A NUL is replaced first, because the result is read as a C
// string and would end there: "a", NUL, "b" comes out as three characters, the middle one U+FFFD.
// The result may be longer than the input, as one stray byte becomes three.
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

// Copies just the exposed part from the off-screen drawing; without a buffer yet, nothing is
// drawn.
void exposeBuffer(GtkWidget* widget, GdkEventExpose* event, GdkPixmap* buffer) {
  if (buffer)
    gdk_draw_drawable(widget->window, widget->style->fg_gc[GTK_WIDGET_STATE(widget)], buffer, event->area.x,
                      event->area.y, event->area.x, event->area.y, event->area.width, event->area.height);
}

// The widget must be realised, since the pixmap takes its depth from the widget's window. A size
// of 0 is raised to 1, as a pixmap cannot be empty. The new buffer's contents are undefined until
// the caller draws, and buffer must be null or a reference the caller owns.
void renewBuffer(GtkWidget* widget, GdkPixmap*& buffer, int width, int height) {
  if (buffer) g_object_unref(buffer);
  buffer = gdk_pixmap_new(widget->window, std::max(width, 1), std::max(height, 1), -1);
}

// What "ranscope --help" prints; the manual page is made from it.
const char* kHelp = R"(usage: ranscope [--help]

Ranscope shows the results of ranmor: the trees of a data folder as cladograms beside a world map, and
on the map the records of the taxa below the selected node, coloured by the part they play in the
node's reconstructed range and event. A status bar names the selected node, its event in words, the
records shown and the reconstruction on display.

Menus:

    File > Open data...
      Chooses a data folder holding records.tab and trees.tab (see 'ranmor help records' and
      'ranmor help trees'); another folder later replaces the data. The first tree is shown with its
      root selected, the map fitted to its pane and the tree to the height of its pane (as long as
      terminals stay 12 pixels apart; scroll bars reach the rest), its labels in view.

    File > Open reconstruction...
      Reads a reconstruction table (as written by 'ranmor ev.flip') and displays the shown tree's
      first reconstruction. Several tables may be read one after the other: the reconstructions of
      each come after those read before (one with the identifier of an earlier one of the same tree
      updates it, node by node), so the first one displayed is still the first read. A table that
      names no tree of the folder is reported in the status bar.

    File > Export map..., Export tree...
      Writes the map as shown as a PNG image, the whole shown tree as an SVG drawing.

    Map > Open raster...
      Shows an equirectangular world image (PNG, JPEG, GIF...) under the records, fitted to the pane.
      An image that cannot be read whole is reported, and the map shown is kept.

    Map > Zoom in, Zoom out, Fit map
    Tree > (the trees of the folder; with more than 30, Choose tree... finds one by name)
    View > Find Taxon...
      Selects a terminal of the shown tree by any part of its name, in any case, and scrolls to it.
    View > Summary
      Once a reconstruction table holds reconstructions of several trees: summarises the last table
      read over its trees other than the shown one onto the shown tree, as 'ranmor ev.sum' does with
      its defaults. Each internal node gets a pie of its event shares and its support; the map shows
      the range pixels of the selected node coloured by their share (dark violet rarely, yellow
      always), and the status bar says "support 0.850 over 226 trees".
    View > Legend
      What the colours of the records and the glyphs of the tree mean.

Colours of the records of the selected node: green for the lineages that keep the node's range, red
and blue for the two sides of a vicariance, white for the point or founder side of a point sympatry
or founder event. Glyphs on the tree: black square vicariance, white square sympatry, circle point
sympatry, triangle founder event (on the side of the point or founder descendant).

Keys:

    Control+F                             find a taxon
    Control+Page Up, Control+Page Down    next, previous reconstruction of the shown tree
    arrows, Page Up, Page Down            scroll the tree
    Control+arrows, Control+ and Control-, Shift+ and Shift-
                                          widen or narrow the drawing of the tree
    Control+ and Control- over the map    zoom the map; Control+0 fits it
    mouse: first button selects a node (tree) or drags (map, tree); the wheel scrolls the tree and
    zooms the map around the pointer
)";

int main(int argc, char** argv) {
  // Answered before gtk_init, so the help can be printed without a display.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kHelp, stdout);
    // Flushing here brings a failed write, such as one to a full disk, into the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // showTree has no window argument and takes it from here.
  mainWindow = window;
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
  newSeparator(file);
  newMenuItem(file, "Export map...", G_CALLBACK(menuExportMap), window);
  newMenuItem(file, "Export tree...", G_CALLBACK(menuExportTree), window);
  GtkWidget* map = newMenu(bar, "Map");
  newMenuItem(map, "Open raster...", G_CALLBACK(menuOpenRaster), window);
  newSeparator(map);
  newMenuItem(map, "Zoom in", G_CALLBACK(menuZoomIn), nullptr);
  newMenuItem(map, "Zoom out", G_CALLBACK(menuZoomOut), nullptr);
  newMenuItem(map, "Fit map", G_CALLBACK(menuFit), nullptr);
  treeMenu = newMenu(bar, "Tree");
  GtkWidget* view = newMenu(bar, "View");
  newMenuItem(view, "Find Taxon...", G_CALLBACK(menuFind), window);
  newMenuItem(view, "Legend", G_CALLBACK(menuLegend), window);
  itemSummary = gtk_check_menu_item_new_with_label("Summary");
  gtk_menu_shell_append(GTK_MENU_SHELL(view), itemSummary);
  g_signal_connect(itemSummary, "toggled", G_CALLBACK(menuSummary), nullptr);
  // Usable once menuOpenRec finds reconstructions of more than one tree.
  gtk_widget_set_sensitive(itemSummary, FALSE);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, TRUE, 0);

  GtkWidget* paned = gtk_hpaned_new();
  gtk_widget_set_size_request(paned, 100, -1);
  gtk_box_pack_start(GTK_BOX(box), paned, TRUE, TRUE, 0);
  GtkWidget* left = newPane();
  // The pane grows with the window but may not shrink below its requested width.
  gtk_paned_pack1(GTK_PANED(paned), left, TRUE, FALSE);
  initTree(left);
  GtkWidget* right = newPane();
  gtk_paned_pack2(GTK_PANED(paned), right, TRUE, FALSE);
  initMap(right);

  // The status bar: selectable, so that an identifier can be copied from it.
  status = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(status), 0, 0.5);
  gtk_misc_set_padding(GTK_MISC(status), 4, 2);
  // A long status is cut with an ellipsis; otherwise the label would demand its full width and
  // force the window wider.
  gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
  gtk_label_set_selectable(GTK_LABEL(status), TRUE);
  // Must follow set_selectable, which makes the label focusable. Without focus it does not take
  // the keys meant for the tree.
  gtk_widget_set_can_focus(status, FALSE);
  gtk_box_pack_start(GTK_BOX(box), status, FALSE, TRUE, 0);

  gtk_widget_show_all(window);
  gtk_widget_add_events(window, GDK_KEY_PRESS_MASK);
  // Connected on the window, so keyPress sees a key before the toolkit's own handling passes it to
  // the focused widget.
  g_signal_connect(window, "key_press_event", G_CALLBACK(keyPress), window);
  gtk_main();
  return 0;
}
