#include "reading/replace_file.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zephlog::tools {

void replace_file(const std::string &path, std::string_view bytes, const std::string &name,
                  void (*before_rename)()) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) throw std::runtime_error("cannot write " + name + " " + temporary);
    }
    if (before_rename != nullptr) before_rename();
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) throw std::runtime_error("cannot rename " + temporary + " to " + path + ": " + error.message());
}

}  // namespace zephlog::tools
