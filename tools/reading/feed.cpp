#include "reading/feed.h"

#include "platform/tool_services.h"

#include <chrono>
#include <iostream>
#include <thread>
#include <utility>

namespace zephlog::tools {
namespace {

// The reasons to wait for the file rather than fail: it is missing (not created yet, moved away for a while), or
// access to it is denied for now.
bool worth_waiting(std::error_code why) {
    return why == std::errc::no_such_file_or_directory || why == std::errc::permission_denied;
}

// An empty file, emptied (`: > FILE`) or made again by the library a moment before its first store, is waited for
// as a missing one is: the next store gives it a ring.
const std::error_code file_empty = std::make_error_code(std::errc::no_message_available);

std::string waiting_message(const std::string &path, std::error_code why) {
    if (why == std::errc::no_such_file_or_directory) return "waiting for " + path + " to appear";
    if (why == file_empty) return "waiting for entries in " + path + ": it is empty";
    if (why == std::errc::permission_denied) return "waiting for " + path + " to become readable: permission denied";
    return "waiting for " + path + ": " + why.message();
}

// The file, brought up to date from the `earlier` look where it can be; nothing, with the reason in `why`, while
// the file is missing or unreadable.
std::optional<log_image> read_present(const std::string &path, std::error_code &why,
                                      std::optional<earlier_look> earlier) {
    try {
        return log_image::read(path, std::move(earlier));
    } catch (const log_error &e) {
        if (!worth_waiting(e.code())) throw;
        why = e.code();
        return {};
    }
}

}  // namespace

record_feed::record_feed(std::string path, const std::string &cursor_path, const std::string &fresh_start)
    : path_(std::move(path)) {
    if (cursor_path.empty()) return;
    cursor_file_.emplace(cursor_path, path_);
    const loaded_cursor &loaded = cursor_file_->loaded();
    place_ = saved_ = loaded.at;
    if (!place_) std::cerr << "zephlog: " << loaded.problem << ": " << fresh_start << std::endl;
}

record_feed::batch record_feed::next() {
    if (cursor_file_) cursor_file_->hold();
    std::error_code why;
    // The last look is given up to this one, which brings its bytes up to date: a look copies no whole image.
    std::optional<earlier_look> earlier;
    if (image_ && place_) earlier.emplace(earlier_look{std::move(*image_), place_->slot});
    image_.reset();
    std::optional<log_image> image = read_present(path_, why, std::move(earlier));
    // The library creates the file before it takes the lock: a reader can see it empty for a moment. An empty
    // file that stays so is waited for.
    for (int tries = 0; tries < 5 && image && image->size() == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        image = read_present(path_, why, {});
    }
    if (image && image->size() == 0) {
        image.reset();
        why = file_empty;
    }
    if (!image) {
        if (why != waiting_for_) std::cerr << "zephlog: " << waiting_message(path_, why) << std::endl;
        waiting_for_ = why;
        away_ = true;
        looked_ = true;  // every record of the file to come is new
        return {};
    }
    waiting_for_.clear();
    file_ = image->file();
    const bool was_away = std::exchange(away_, false);
    batch result;
    result.first_look = !looked_ && !place_;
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
    resumed after = records_after(*image, file_, *place_);
    // Without a birth time, a new file can have the old one's device and inode number: one that was away and no
    // longer holds the record read last is taken for a new file.
    if (was_away && file_.birth == 0 && after.lost && !after.lost->replaced) {
        after = resumed{kept_records(*image), loss{{}, true}, {}};
    }
    // A file taken for a new one may be the one read before it, come back (moved back over the new one): the place
    // in it is kept, and taken up again when its record is found there.
    if (after.lost && after.lost->replaced && left_) {
        if (resumed back = records_after(*image, file_, *left_); !back.lost) {
            after = std::move(back);
            std::swap(place_, left_);
        }
    }
    if (after.lost && after.lost->replaced) left_ = place_;
    // Found by its content in a file of another identity (moved away and back, copied back): that file is the
    // one read from now on.
    if (!after.lost) place_->file = file_;
    // A record gone in place stays gone at every later look, and a file taken for a new one stays so until a record
    // of it is handed on: each told once.
    if (after.lost && after.lost->cut_short && std::exchange(told_gone_, place_) == place_) after.lost.reset();
    if (after.lost && after.lost->replaced && std::exchange(told_replaced_, file_) == file_) after.lost.reset();
    if (after.read_already) move_to(*image, *after.read_already);
    result.records = std::move(after.records);
    result.lost = after.lost;
    image_ = std::move(image);
    return result;
}

std::optional<loss> record_feed::lost_since_empty(const log_image &image) const {
    if (!empty_ || empty_->file != file_ || !image.has_header() || store::is_empty(image.header())) return {};
    const std::uint16_t first = image.header().first_slot;
    if (first == empty_->next_slot) return {};
    // Only stores into a full ring move its start on: a ring that is not full was started afresh, and tells no
    // count.
    if (!store::is_full(image.header())) return loss{};
    const auto count = static_cast<unsigned>((first + store::slot_count - empty_->next_slot) % store::slot_count);
    return loss{count, false, false, true};
}

cursor record_feed::place_of(const kept_record &entry) const { return cursor_of(*image_, entry, file_); }

std::optional<loss> record_feed::lost_since(const cursor &read) const { return records_after(*image_, file_, read).lost; }

void record_feed::move_to(const log_image &image, const kept_record &entry) { place_ = cursor_of(image, entry, file_); }

void record_feed::save() {
    if (place_) save(*place_);
}

void record_feed::save(const cursor &at) {
    if (!cursor_file_ || at == saved_) return;
    cursor_file_->save(at);
    saved_ = at;
}

}  // namespace zephlog::tools
