// The rights hints and the check before a store, from the file's mode, owner and group.
#include "platform/tool_services.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zephlog::platform {
namespace {

std::string mode_text(mode_t mode) {
    std::string text = S_ISDIR(mode) ? "d" : "-";
    const char *letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    if (mode & S_ISGID) text[6] = (mode & S_IXGRP) ? 's' : 'S';
    return text;
}

std::string group_name(gid_t gid) {
    const group *found = getgrgid(gid);
    return found != nullptr ? found->gr_name : std::to_string(gid);
}

std::string user_name(uid_t uid) {
    const passwd *found = getpwuid(uid);
    return found != nullptr ? found->pw_name : std::to_string(uid);
}

std::string directory_of(const std::string &path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string advice(const std::string &what, const std::string &path, const struct stat &info) {
    const std::string group = group_name(info.st_gid);
    return what + " " + path + " (" + mode_text(info.st_mode) + " " + user_name(info.st_uid) + ":" + group +
           "): join its group ('usermod -aG " + group + " USER', then log in again) or ask its owner for the rights";
}

}  // namespace

std::string rights_hint(const std::string &path, access_kind kind) {
    const std::string directory = directory_of(path);
    struct stat info {};
    if (access(directory.c_str(), X_OK) != 0 && errno == EACCES && stat(directory.c_str(), &info) == 0) {
        return advice("reaching the log file needs search (x) rights on the directory", directory, info);
    }
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT || kind == access_kind::read) return {};
        if (access(directory.c_str(), W_OK) != 0 && errno == EACCES && stat(directory.c_str(), &info) == 0) {
            return advice("creating the log file needs write rights on the directory", directory, info);
        }
        return {};
    }
    const bool reading = kind == access_kind::read;
    if (access(path.c_str(), reading ? R_OK : R_OK | W_OK) == 0 || errno != EACCES) return {};
    return advice(reading ? "reading needs read rights on" : "logging needs read and write rights on", path, info);
}

std::optional<std::string> cannot_log_to(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) return std::string(std::strerror(error));
        const std::string directory = directory_of(path);
        if (stat(directory.c_str(), &info) != 0) {
            return "cannot reach the directory " + directory + ": " + std::strerror(errno);
        }
        if (!S_ISDIR(info.st_mode)) return directory + " is not a directory";
        if (access(directory.c_str(), W_OK | X_OK) != 0) {
            return "the file does not exist and cannot be created in " + directory + ": " + std::strerror(errno);
        }
        return {};
    }
    if (S_ISLNK(info.st_mode)) return std::string("a symbolic link, which the library refuses to follow");
    if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    close(fd);
    return {};
}

}  // namespace zephlog::platform
