// A directory of its own for each test, so that tests can run in parallel; removed with what it holds.
#pragma once

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zephlog::test {

class temp_dir {
public:
    explicit temp_dir(const std::filesystem::path &base = std::filesystem::temp_directory_path()) {
#ifdef _WIN32
        // No mkdtemp: the first name of this process's that no directory has yet.
        static unsigned made = 0;
        for (path_.clear(); path_.empty(); ++made) {
            const auto name = base / ("zephlog-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made));
            std::error_code error;
            if (std::filesystem::create_directory(name, error)) path_ = name;
            if (error) throw std::runtime_error("cannot make a directory in " + base.string());
        }
#else
        std::string pattern = (base / "zephlog-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory in " + base.string());
        path_ = pattern;
#endif
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace zephlog::test
