/*
 * Replaces a file whole by writing the bytes to a uniquely named temporary file beside it and
 * renaming that over the target, and tells whether two paths name one file.
 * platform::forget_new_file is called on both ways out of replace_file: once the rename has
 * succeeded, and once the temporary file has been removed after a failed rename.
 */
#include "reading/replace_file.h"

#include "platform/tool_services.h"

#include <filesystem>
#include <stdexcept>

namespace zephlog::tools {

void replace_file(const std::string &path, std::string_view bytes, const std::string &name,
                  void (*before_rename)(), int mode) {
    // A name of its own for each write, so that two writers never share one temporary file.
    std::string temporary;
    if (const std::error_code error = platform::write_new_file(path + ".tmp-", std::string(bytes), temporary, mode)) {
        throw std::runtime_error("cannot write a new " + name + " beside " + path + ": " + error.message());
    }
    // The hook runs once the bytes are fully written, so it sees a complete temporary file and a
    // target still untouched.
    if (before_rename != nullptr) before_rename();
    if (std::error_code error = platform::rename_file(temporary, path)) {
        const std::string why = error.message();  // before the removal overwrites the code
        // The error_code overload does not throw, so the rename's failure stays the one reported.
        std::filesystem::remove(temporary, error);
        platform::forget_new_file();
        throw std::runtime_error("cannot rename " + temporary + " to " + path + ": " + why);
    }
    platform::forget_new_file();
}

bool same_file(const std::string &one, const std::string &other) {
    const std::optional<platform::file_identity> first = platform::identify_file(one);
    const std::optional<platform::file_identity> second = platform::identify_file(other);
    // When either identity is known, the answer is their equality, so an existing file and a
    // missing path never compare the same.
    if (first || second) return first == second;
    std::error_code one_error, other_error;
    const std::filesystem::path one_path = std::filesystem::weakly_canonical(one, one_error);
    // Only when both are missing: any resolution error gives false, and otherwise "out/../log" and
    // "log" are the same.
    return !one_error && one_path == std::filesystem::weakly_canonical(other, other_error) && !other_error;
}

}  // namespace zephlog::tools
