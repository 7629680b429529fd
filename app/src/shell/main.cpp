// Toolvane Pixmarl, the desktop program.
#include "shell/desktop_app.hpp"

int main(int argc, char** argv) {
    pixmarl::shell::run(argc, argv);
}
