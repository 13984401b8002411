#include "reading/feed.h"

#include "platform/tool_services.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace zephlog::tools {
namespace {

// The file and its identity, read so that both belong to the same file; nothing when it is missing.
std::optional<log_image> read_present(const std::string &path, file_id &file) {
    for (;;) {
        const std::optional<file_id> before = platform::identify_file(path);
        if (!before) return {};
        std::optional<log_image> image;
        try {
            image = log_image::read(path);
        } catch (const log_error &) {
            if (!std::filesystem::exists(path)) return {};
            throw;
        }
        if (platform::identify_file(path) == before) {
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
        result.lost = lost_since_empty(*image);
        empty_.reset();
        if (result.records.empty() && image->has_header()) empty_ = empty_ring{file_, image->header().next_slot};
        image_ = std::move(image);
        return result;
    }
    // A file that was gone is a new one, even where the system gave it the old inode number again.
    resumed after = came_back ? resumed{kept_records(*image), loss{{}, true}} : records_after(*image, file_, *place_);
    result.records = std::move(after.records);
    result.lost = after.lost;
    image_ = std::move(image);
    return result;
}

std::optional<loss> record_feed::lost_since_empty(const log_image &image) const {
    if (!empty_ || empty_->file != file_ || !image.has_header() || store::is_empty(image.header())) return {};
    const std::uint16_t first = image.header().first_slot;
    if (first == empty_->next_slot) return {};
    return loss{static_cast<unsigned>((first + store::slot_count - empty_->next_slot) % store::slot_count), false};
}

void record_feed::handed_on(const kept_record &entry) {
    place_ = cursor_of(*image_, entry, file_);
    if (!cursor_path_.empty()) save_cursor(cursor_path_, *place_);
}

}  // namespace zephlog::tools
