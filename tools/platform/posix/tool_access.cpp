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

// What `rights` (R_OK, W_OK, X_OK bits) on the file or directory `path` take: joining its group when the group has
// them (naming the user who runs this, not root under sudo alone), or else the owner's or root's change of mode.
std::string advice(const std::string &what, const std::string &path, const struct stat &info, int rights) {
    const std::string group = group_name(info.st_gid), owner = user_name(info.st_uid);
    const std::string held = what + " " + path + " (" + mode_text(info.st_mode) + " " + owner + ":" + group + "): ";
    const bool group_has_them = ((info.st_mode >> 3) & static_cast<mode_t>(rights)) == static_cast<mode_t>(rights);
    if (group_has_them) {
        return held + "join its group ('usermod -aG " + group + " " + user_name(getuid()) +
               "', then log in again) or ask its owner for the rights";
    }
    const std::string granter = info.st_uid == 0 ? "root" : "its owner " + owner + " or root";
    return held + "its group " + group + " lacks these rights too; " + granter + " can grant them (chmod, chgrp)";
}

}  // namespace

std::string rights_hint(const std::string &path, access_kind kind) {
    const std::string directory = directory_of(path);
    struct stat info {};
    if (access(directory.c_str(), X_OK) != 0 && errno == EACCES && stat(directory.c_str(), &info) == 0) {
        return advice("reaching the log file needs search (x) rights on the directory", directory, info, X_OK);
    }
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT || kind == access_kind::read) return {};
        if (access(directory.c_str(), W_OK) != 0 && errno == EACCES && stat(directory.c_str(), &info) == 0) {
            return advice("creating the log file needs write rights on the directory", directory, info, W_OK | X_OK);
        }
        return {};
    }
    const bool reading = kind == access_kind::read;
    const int rights = reading ? R_OK : R_OK | W_OK;
    if (access(path.c_str(), rights) == 0 || errno != EACCES) return {};
    return advice(reading ? "reading needs read rights on" : "logging needs read and write rights on", path, info,
                  rights);
}

std::optional<std::string> cannot_log_to(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) return std::string(std::strerror(error));
        const std::string directory = directory_of(path);
        if (stat(directory.c_str(), &info) != 0) {
            const int missing = errno;
            std::string why = "cannot reach the directory " + directory + ": " + std::strerror(missing);
            if (missing == ENOENT) {
                why += "; an administrator makes it with 'install -d -g zephlog -m 2770 " + directory + "'";
            }
            return why;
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
