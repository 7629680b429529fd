// One running instance per session: a start becomes it, or has it show its window.
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace pixmarl::shell {

struct InstanceStart {
    // This start's application, registered, when it is the running instance.
    GtkApplication* application = nullptr;
    // Why the start could neither become the running instance nor reach it.
    std::string failure;
};

// Registers on the session bus under the program's identifier (`automation`: without taking the
// name, beside any running instance). When another instance runs, asks it to show its window and
// returns neither an application nor a failure once it has answered. A running instance that
// goes away while this start talks to it (killed, or exiting) is met again after a short pause:
// by then its name is free, or a newer instance holds it.
InstanceStart start_instance(bool automation);

}  // namespace pixmarl::shell
