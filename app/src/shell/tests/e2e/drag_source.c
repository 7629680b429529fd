/* A small window near the screen's bottom right that can be dragged from, offering the files named
 * on the command line as a text/uri-list, as a file manager does. Test helper: drag_source FILE...
 * A FILE that is a URI already ("file://…" or any other scheme) is offered as it is: a link, as a
 * web browser offers one, or a file whose name's bytes a test cannot put on a command line (they
 * are not UTF-8), %-escaped. Prints "ready" once the window is
 * shown in its place, "accepted" once a drag from it is over a window that takes the drop
 * (a release before that would only cancel the drag), and "ended" once a drag is over (dropped
 * or cancelled): closed before that, it would take the drop with it.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static char** uris;

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
    (void)widget, (void)event, (void)user_data;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

static gboolean tell_accepted(gpointer data) {
    GdkDragContext* context = data;
    if (gdk_drag_context_get_dest_window(context) == NULL ||
        gdk_drag_context_get_selected_action(context) == 0) {
        return G_SOURCE_CONTINUE;
    }
    printf("accepted\n");
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

static void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
    (void)widget, (void)user_data;
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, tell_accepted, g_object_ref(context),
                       g_object_unref);
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
    (void)widget, (void)context, (void)user_data;
    printf("ended\n");
    fflush(stdout);
}

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                             guint info, guint time, gpointer user_data) {
    (void)widget, (void)context, (void)info, (void)time, (void)user_data;
    gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    uris = g_new0(char*, argc);
    for (int i = 1; i < argc; ++i) {
        uris[i - 1] = strstr(argv[i], "://") != NULL ? g_strdup(argv[i])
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
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), NULL);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    /* Placed before it is shown: no window manager moves it, and it is never seen elsewhere. */
    gtk_window_move(GTK_WINDOW(window), 1100, 600);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
