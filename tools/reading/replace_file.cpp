#include "reading/replace_file.h"

#include "platform/tool_services.h"

#include <filesystem>
#include <stdexcept>

namespace zephlog::tools {

void replace_file(const std::string &path, std::string_view bytes, const std::string &name,
                  void (*before_rename)()) {
    // A name of its own for each write, so that two writers never share one temporary file.
    std::string temporary;
    if (const std::error_code error = platform::write_new_file(path + ".tmp-", std::string(bytes), temporary)) {
        throw std::runtime_error("cannot write a new " + name + " beside " + path + ": " + error.message());
    }
    if (before_rename != nullptr) before_rename();
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw std::runtime_error("cannot rename " + temporary + " to " + path + ": " + error.message());
    }
}

}  // namespace zephlog::tools
