/* Plays a running instance that is going away: it holds the program's bus name, answers the
 * first ANSWERED calls made to it (an empty action list for the action-group query, nothing for
 * the rest) and then leaves the bus at the next call without replying, as an instance does that
 * is killed or exits while a new start talks to it. Prints "ready" once it holds the name.
 * Test helper: vanishing_instance ANSWERED */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int answered_left;

static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message,
                                gboolean incoming, gpointer data) {
    (void)data;
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        return message;
    }
    if (answered_left == 0) _exit(0); /* the connection closes with the call unanswered */
    --answered_left;
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    if (g_strcmp0(g_dbus_message_get_member(message), "DescribeAll") == 0) {
        g_dbus_message_set_body(reply, g_variant_new_parsed("(@a{s(bgav)} {},)"));
    }
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, NULL, NULL);
    g_object_unref(reply);
    g_object_unref(message);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s ANSWERED\n", argv[0]);
        return 2;
    }
    answered_left = atoi(argv[1]);
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (bus == NULL) {
        fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    g_dbus_connection_add_filter(bus, on_message, NULL, NULL);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "com.pixmarl.app", 4 /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
    if (owned == NULL) {
        fprintf(stderr, "cannot ask for the name: %s\n", error->message);
        return 1;
    }
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    if (result != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
        fprintf(stderr, "the name is taken\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
