// The files the command keeps on POSIX systems: standard streams made valid, new files with unique names, and the
// lock that gives a cursor file to one process at a time.
#include "platform/tool_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zephlog::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool write_all(int fd, const std::string &text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The mode open() would give a new file: 0666 less the umask (which can only be read by setting it).
mode_t mode_of_a_new_file() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void make_standard_streams_valid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, since the ones below it are valid by now.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) close(null);
    }
}

std::error_code write_new_file(const std::string &prefix, const std::string &text, std::string &made) {
    std::string name = prefix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return last_error();
    fchmod(fd, mode_of_a_new_file());  // mkstemp makes it 0600; the file it stands in for was made as any other
    const bool written = write_all(fd, text) && fsync(fd) == 0;
    const std::error_code error = written ? std::error_code{} : last_error();
    if (close(fd) != 0 || error) {
        unlink(name.c_str());
        return error ? error : last_error();
    }
    made = name;
    return {};
}

file_lock::~file_lock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::error_code file_lock::take(const std::string &path, std::string &holder) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return last_error();
    // An open file description lock: held by this descriptor, not by the process, so that nothing else this
    // process opens or closes can give it up.
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        char text[32] = {};
        const ssize_t got = pread(fd, text, sizeof text - 1, 0);
        holder.assign(text, got > 0 ? static_cast<std::size_t>(got) : 0);
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
        close(fd);
        return error == EAGAIN || error == EACCES ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                                  : std::error_code{error, std::generic_category()};
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const std::error_code error = last_error();
        close(fd);
        return error;
    }
    handle_ = fd;
    return {};
}

}  // namespace zephlog::platform
