#include "shell/single_instance.hpp"

#include <gdk/gdkx.h>

#include "core/app_identity.hpp"

namespace pixmarl::shell {

namespace {

using app::kAppIdentity;

constexpr int kTries = 6;
constexpr gulong kFirstPauseMicroseconds = 50'000;  // doubled after each try

// The running instance ended while this start was talking to it: it left the bus without
// answering, or its name had no owner any more when the call got there.
bool instance_went_away(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Asks the running instance to show its window, as GApplication's own activation does, but waits
// for its answer, so that an instance ending before it has done so is found out.
bool activate_running_instance(GApplication* application, GError** error) {
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
        if (const char* id = gdk_x11_display_get_startup_notification_id(display)) {
            g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id",
                                  g_variant_new_string(id));
        }
    }
    GVariant* reply = g_dbus_connection_call_sync(g_application_get_dbus_connection(application),
                                                  g_application_get_application_id(application),
                                                  g_application_get_dbus_object_path(application),
                                                  "org.freedesktop.Application", "Activate",
                                                  g_variant_new("(a{sv})", &platform_data), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

// A run that has nothing to do: it ends with 0 before it would activate anything.
gint skip_run(GApplication*, GVariantDict*, gpointer) {
    return 0;
}

// Ends a start that met a running instance. Its registration on the session bus is dropped only
// at the end of a run (a GtkApplication destroyed while still registered complains that it "did
// not unregister from D-Bus"), so it runs once, without the run's own activation of the instance,
// which this start has already asked for itself.
void leave_bus(GtkApplication* application) {
    g_signal_connect(application, "handle-local-options", G_CALLBACK(skip_run), nullptr);
    g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
}

}  // namespace

InstanceStart start_instance(bool automation) {
    gulong pause = kFirstPauseMicroseconds;
    for (int attempt = 1;; ++attempt) {
        GtkApplication* application =
            gtk_application_new(kAppIdentity.identifier, automation ? G_APPLICATION_NON_UNIQUE
                                                                    : G_APPLICATION_DEFAULT_FLAGS);
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
            g_object_unref(application);
        } else if (!g_application_get_is_remote(G_APPLICATION(application))) {
            return {application, {}};
        } else {
            const bool activated = activate_running_instance(G_APPLICATION(application), &error);
            leave_bus(application);
            if (activated) return {};
        }
        if (!instance_went_away(error) || attempt == kTries) {
            InstanceStart failed{nullptr, error->message};
            g_error_free(error);
            return failed;
        }
        g_error_free(error);
        g_usleep(pause);
        pause *= 2;
    }
}

}  // namespace pixmarl::shell
