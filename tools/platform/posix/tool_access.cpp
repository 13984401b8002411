// The rights hints and the check before a store, from the file's mode, owner and group.
#include "platform/tool_services.h"
#include "platform/posix/shell_commands.h"
#include "platform/services.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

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

// Whether this process holds group `gid` now, as its own or as a supplementary group.
bool in_session(gid_t gid) {
    if (getegid() == gid) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(count, 0), gid) != groups.end();
}

std::string directory_of(const std::string &path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Whether `user` belongs to group `gid` in the group database, which decides at the user's next login.
bool member_of(const std::string &user, gid_t gid) {
    const passwd *account = getpwnam(user.c_str());
    if (account != nullptr && account->pw_gid == gid) return true;
    const group *found = getgrgid(gid);
    for (char *const *name = found != nullptr ? found->gr_mem : nullptr; name != nullptr && *name != nullptr; ++name) {
        if (user == *name) return true;
    }
    return false;
}

// The group permission letters of `rights` (R_OK, W_OK, X_OK bits); a directory that takes new files also gets
// the set-group-ID bit, so that they take its group.
std::string group_letters(int rights, bool directory) {
    std::string letters;
    if (rights & R_OK) letters += 'r';
    if (rights & W_OK) letters += 'w';
    if (rights & X_OK) letters += 'x';
    if (directory && (rights & W_OK)) letters += 's';
    return letters;
}

// What `rights` (R_OK, W_OK, X_OK bits) on the file or directory `path` take, as commands for root: the path's
// group gets the rights and the user who runs this (not root under sudo alone) joins it. A path of root's group
// goes to group zephlog instead, made first where missing: joining root's group would give away far more than
// the log.
std::string advice(const std::string &what, const std::string &path, const struct stat &info, int rights) {
    const std::string held = what + " " + path + " (" + mode_text(info.st_mode) + " " + user_name(info.st_uid) + ":" +
                             group_name(info.st_gid) + ").\n";
    std::vector<std::string> commands;
    gid_t gid = info.st_gid;
    std::string group = group_name(gid);
    if (gid == 0) {
        group = "zephlog";
        const struct group *shared = getgrnam(group.c_str());
        if (shared == nullptr) commands.emplace_back("groupadd --system zephlog");
        commands.push_back("chgrp zephlog " + shell_word(path));
        gid = shared != nullptr ? shared->gr_gid : static_cast<gid_t>(-1);
    }
    const bool directory = S_ISDIR(info.st_mode);
    const auto wanted = static_cast<mode_t>(rights << 3);
    if ((info.st_mode & wanted) != wanted || (directory && (rights & W_OK) && !(info.st_mode & S_ISGID))) {
        commands.push_back("chmod g+" + group_letters(rights, directory) + " " + shell_word(path));
    }
    const std::string user = user_name(getuid());
    std::string then = "then run the command again.";
    if (!member_of(user, gid)) {
        commands.push_back("usermod -aG " + shell_word(group) + " " + shell_word(user));
        then = "then run the command again from a new login of " + user + ".";
    } else if (!in_session(gid)) {
        then = "then run the command again from a new login of " + user + ", who has joined " + group + " since.";
    }
    return held + root_commands(commands, then);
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
        if (stat(directory.c_str(), &info) != 0 && errno == ENOENT) return log_file_fix(path);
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
            return "cannot reach the directory " + directory + ": " + std::strerror(missing);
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
