/*
 * Builds errors from a message, a system error number or the exception being handled, and turns a
 * stored cause back into text.
 */
#include "pixmarl/error.hpp"

#include <cstring>
#include <string>

namespace pixmarl {

std::string Error::cause_message() const {
    if (!cause_) return {};
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown to reach its message.
        std::rethrow_exception(cause_);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

Error context_error(const std::string& message) {
    // Outside a catch block current_exception is null, and cause_message then returns an empty
    // string.
    return Error(message, std::current_exception());
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Error os_error(int errnum) {
    return Error(os_error_text(errnum));
}

Error out_of_memory_error(std::string_view what) {
    return Error("内存不足，无法处理: " + std::string(what));
}

void refuse_nul_in_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) throw Error(kNulInPathText);
}

}  // namespace pixmarl
