/* A small window near the screen's bottom right that can be dragged from, offering the files named
 * on the command line as a text/uri-list, as a file manager does. Test helper: drag_source FILE...
 * A FILE that starts with "file://" is offered as it is: a test that cannot put a name's bytes on
 * a command line (they are not UTF-8) gives them %-escaped.
 */
#include <gtk/gtk.h>

static char** uris;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                             guint info, guint time, gpointer user_data) {
    (void)widget, (void)context, (void)info, (void)time, (void)user_data;
    gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    uris = g_new0(char*, argc);
    for (int i = 1; i < argc; ++i) {
        uris[i - 1] = g_str_has_prefix(argv[i], "file://") ? g_strdup(argv[i])
                                                           : g_filename_to_uri(argv[i], NULL, NULL);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_window_move(GTK_WINDOW(window), 1100, 600);
    gtk_main();
    return 0;
}
