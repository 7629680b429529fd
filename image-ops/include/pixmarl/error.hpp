// The library's one error type. Its message is what the user sees; a context error carries
// the failure that caused it along as its cause, which is never shown but kept for tests
// and diagnostics.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pixmarl {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    Error(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), cause_(std::move(cause)) {}

    const std::exception_ptr& cause() const noexcept { return cause_; }

    // The text of the cause, "" when there is none.
    std::string cause_message() const;

  private:
    std::exception_ptr cause_;
};

// A context error for the exception being handled: `message` is shown, the current exception
// travels along as the cause. Call only inside a catch block.
Error context_error(const std::string& message);

// "{system message} (os error {n})": how a failed file-system call reads to the user.
std::string os_error_text(int errnum);

// A bare error whose text is os_error_text(errnum).
Error os_error(int errnum);

// "内存不足，无法处理: {what}": the memory to work on one input ran out. Only where that input's
// own turn has come: work made ahead that runs out of memory is done again at its turn.
Error out_of_memory_error(std::string_view what);

// Why a path text holding a NUL character is refused: the system would read it only up to the
// NUL, that is as the name of another file.
inline constexpr const char* kNulInPathText = "路径中含有 NUL 字符";

// Throws a bare error with kNulInPathText when `path` holds a NUL character.
void refuse_nul_in_path(std::string_view path);

}  // namespace pixmarl
