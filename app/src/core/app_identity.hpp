// Who the program is: fixed when it is built.
#pragma once

namespace pixmarl::app {

struct AppIdentity {
    const char* product_name;
    const char* version;
    const char* identifier;
};

inline constexpr AppIdentity kAppIdentity{"Toolvane Pixmarl", "1.1.0", "com.pixmarl.app"};

}  // namespace pixmarl::app
