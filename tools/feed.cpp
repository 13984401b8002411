#include "feed.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <iostream>

#if __has_include(<sys/stat.h>)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace zephlog::tools {
namespace {

std::optional<file_id> identify(const std::string &path) {
#if defined(STATX_BTIME)
    struct statx status{};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &status) != 0) return {};
    const std::uint64_t birth = (status.stx_mask & STATX_BTIME) != 0
                                    ? std::uint64_t(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec
                                    : 0;
    return file_id{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, birth};
#elif __has_include(<sys/stat.h>)
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return {};
    return file_id{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), 0};
#else
    if (!std::filesystem::exists(path)) return {};
    return file_id{};
#endif
}

// The file and its identity, read so that both belong to the same file; nothing when it is missing.
std::optional<log_image> read_present(const std::string &path, file_id &file) {
    for (;;) {
        const std::optional<file_id> before = identify(path);
        if (!before) return {};
        std::optional<log_image> image;
        try {
            image = log_image::read(path);
        } catch (const log_error &) {
            if (!std::filesystem::exists(path)) return {};
            throw;
        }
        if (identify(path) == before) {
            file = *before;
            return image;
        }
    }
}

}  // namespace

record_feed::record_feed(std::string path, std::string cursor_path)
    : path_(std::move(path)), cursor_path_(std::move(cursor_path)) {
    if (cursor_path_.empty()) return;
    loaded_cursor loaded = load_cursor(cursor_path_);
    place_ = loaded.at;
    if (!place_) std::cerr << "zephlog: " << loaded.problem << ": starting from the oldest kept record" << std::endl;
}

record_feed::batch record_feed::next() {
    std::optional<log_image> image = read_present(path_, file_);
    // The library creates the file before it takes the lock: a reader can see it empty for a moment. An empty
    // file that stays so is reported as one.
    for (int tries = 0; tries < 5 && image && image->size() == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        image = read_present(path_, file_);
    }
    if (!image) {
        if (!waiting_) std::cerr << "zephlog: waiting for " << path_ << " to appear" << std::endl;
        waiting_ = true;
        looked_ = true;  // every record of the file to come is new
        return {};
    }
    const bool came_back = waiting_;
    waiting_ = false;
    batch result;
    result.first_look = !looked_ && cursor_path_.empty();
    result.unreadable = store::unreadable_records(*image);
    looked_ = true;
    if (!place_) {
        result.records = kept_records(*image);
        return result;
    }
    // A file that was gone is a new one, even where the system gave it the old inode number again.
    resumed after = came_back ? resumed{kept_records(*image), loss{{}, true}} : records_after(*image, file_, *place_);
    result.records = std::move(after.records);
    result.lost = after.lost;
    return result;
}

void record_feed::handed_on(const kept_record &entry) {
    place_ = cursor_of(entry, file_);
    if (!cursor_path_.empty()) save_cursor(cursor_path_, *place_);
}

}  // namespace zephlog::tools
