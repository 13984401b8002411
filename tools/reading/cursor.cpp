#include "reading/cursor.h"

#include "reading/replace_file.h"

#include "model/arguments.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zephlog::tools {
namespace {

// FNV-1a, 64 bits, over the record's bytes as stored: enough to tell one record from the one that overwrote it.
std::uint64_t digest_of(const log_image &image, std::uint16_t slot) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint8_t byte : image.record_bytes(slot)) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool same_record(const log_image &image, std::uint16_t slot, const cursor &at) {
    return image.holds_slot(slot) && digest_of(image, slot) == at.digest;
}

// Entries are stored in slot order, so the record at the cursor's slot was overwritten by the 1000th entry after
// it (or a later lap): at least 1000 plus the distance from it to the newest entry arrived, and all but the kept
// ones are gone. That many entries fill the ring: a ring that is not full was started afresh or cut (emptied,
// re-created), and holds no count. A ring whose oldest record is older than the cursor's is no continuation of it:
// no count then either. The file keeps no count of laps, so more may be gone than this.
std::optional<unsigned> lost_at_least(const log_image &image, const std::vector<kept_record> &kept,
                                      const cursor &at) {
    if (kept.size() != store::max_kept || kept.front().record.entry_time < at.time) return {};
    const store::log_header header = image.header();
    const unsigned newest = (header.next_slot + store::slot_count - 1) % store::slot_count;
    const unsigned distance = (newest + store::slot_count - at.slot) % store::slot_count;
    return store::slot_count + distance - static_cast<unsigned>(kept.size());
}

// How far `slot` lies after `from` in the ring.
unsigned ring_distance(unsigned from, unsigned slot) { return (slot + store::slot_count - from) % store::slot_count; }

// The record at the cursor gone, though the ring still keeps its slot and no other record took it: the file was
// cut short there, or zeroed. The records kept after that slot are the ones not handed on yet; the kept slots
// after it that hold no readable record are the entries that went unread, exactly. The writer's next store
// drops the slots a file cut short no longer holds, so the place moves back to the newest record before them.
std::optional<resumed> gone_in_place(const log_image &image, const std::vector<kept_record> &kept,
                                     const cursor &at) {
    const store::log_header header = image.header();
    const unsigned kept_count = ring_distance(header.first_slot, header.next_slot);
    const unsigned place = ring_distance(header.first_slot, at.slot);
    const auto at_slot = [&](const kept_record &k) { return k.slot == at.slot; };
    if (place >= kept_count || std::any_of(kept.begin(), kept.end(), at_slot)) return {};
    std::vector<kept_record> after;
    std::optional<kept_record> before;
    for (const kept_record &k : kept) {
        if (ring_distance(header.first_slot, k.slot) > place) {
            after.push_back(k);
        } else {
            before = k;
        }
    }
    const auto unread = static_cast<unsigned>(kept_count - place - 1 - after.size());
    return resumed{std::move(after), loss{unread, false, true}, before};
}

// A cursor's line is under 150 bytes; a file longer than this is no cursor, and is not read further.
constexpr std::size_t cursor_size_limit = 512;
const std::string cursor_tag = "zephlog-cursor ";

std::string links_followed(const std::string &path) {
    std::filesystem::path at = path;
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(at, error); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at.string();
}

std::string directory_of(const std::string &path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

}  // namespace

void (*before_cursor_rename)() = nullptr;

cursor cursor_of(const log_image &image, const kept_record &entry, const file_id &file) {
    return {entry.slot, digest_of(image, entry.slot), entry.record.entry_time, file};
}

std::string cursor_text(const cursor &at) {
    char text[200];
    std::snprintf(text, sizeof text, "zephlog-cursor 1 slot=%u digest=%016" PRIx64 " time=%" PRId64
                  " file=%" PRIu64 ":%" PRIu64 ":%" PRIu64 "\n",
                  unsigned{at.slot}, at.digest, at.time, at.file.device, at.file.inode, at.file.birth);
    return text;
}

std::optional<cursor> parse_cursor(const std::string &text) {
    cursor at;
    unsigned slot = 0;
    int end = 0;
    if (std::sscanf(text.c_str(), "zephlog-cursor 1 slot=%u digest=%16" SCNx64 " time=%" SCNd64 " file=%" SCNu64
                    ":%" SCNu64 ":%" SCNu64 "%n",
                    &slot, &at.digest, &at.time, &at.file.device, &at.file.inode, &at.file.birth, &end) != 6 ||
        slot >= store::slot_count || text.substr(static_cast<std::size_t>(end)) != "\n") {
        return {};
    }
    at.slot = static_cast<std::uint16_t>(slot);
    return at;
}

loaded_cursor load_cursor(const std::string &path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return {{}, "no cursor file " + path + " yet"};
    if (status.type() == std::filesystem::file_type::directory) {
        throw usage_error("the cursor file " + path + " is a directory");
    }
    if (!error && status.type() != std::filesystem::file_type::regular) {
        throw usage_error("the cursor file " + path + " is not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the cursor file " + path + ": " + std::strerror(errno));
    std::string text(cursor_size_limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > cursor_size_limit) {
        throw usage_error(path + " is larger than a cursor file can be: not a cursor file, left as it is");
    }
    if (!text.empty() && text.compare(0, cursor_tag.size(), cursor_tag) != 0) {
        throw usage_error(path + " is not a cursor file (it does not start with '" + cursor_tag +
                          "'): left as it is; give another path");
    }
    if (auto at = parse_cursor(text)) return {at, {}};
    return {{}, "the cursor file " + path + " is damaged"};
}

void save_cursor(const std::string &path, const cursor &at) {
    replace_file(path, cursor_text(at), "cursor file", before_cursor_rename);
}

namespace {

std::string lock_failure(const std::string &path, const std::string &lock_path, std::error_code error,
                         const std::string &holder) {
    if (error == std::errc::resource_unavailable_try_again) {
        return "the cursor file " + path + " is in use by process " + (holder.empty() ? "(unknown)" : holder) +
               ": one reader at a time";
    }
    return "cannot lock the cursor file " + path + " (" + lock_path + "): " + error.message();
}

// Saves of earlier runs that were cut short between their write and their rename leave their temporary files;
// with the lock held, none of them belongs to a save still running.
void remove_stale_temporaries(const std::string &path) {
    const std::filesystem::path own = path;
    const std::string prefix = own.filename().string() + ".tmp-";
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(directory_of(path), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

}  // namespace

cursor_file::cursor_file(const std::string &path, const std::string &log_path)
    : path_(links_followed(path)), shown_(path) {
    if (same_file(path_, log_path)) throw usage_error("the cursor file " + path + " is the log file itself");
    loaded_ = load_cursor(path_);
    std::error_code error;
    if (const std::uintmax_t names = std::filesystem::hard_link_count(path_, error); !error && names > 1) {
        throw usage_error("the cursor file " + path + " has " + std::to_string(names) +
                          " names (hard links): another reader could use it under another name; give each reader "
                          "a cursor file of its own");
    }
    std::string holder;
    if (const std::error_code lock_error = lock_.take(path_ + ".lock", holder)) {
        throw std::runtime_error(lock_failure(path, path_ + ".lock", lock_error, holder));
    }
    remove_stale_temporaries(path_);
    // A cursor that cannot be saved is found now, before anything is handed on: the cursor held is saved again,
    // or, without one, a file of a cursor's size is written beside it and removed, as every later save writes one.
    const std::string failure = "cannot save the cursor file " + path + ": ";
    if (loaded_.at) {
        try {
            save(*loaded_.at);
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(failure + e.what());
        }
        return;
    }
    std::string probe;
    if (const std::error_code probe_error = platform::write_new_file(path_ + ".tmp-", cursor_text(cursor{}), probe)) {
        throw std::runtime_error(failure + "no new file can be made in " + directory_of(path_) + ": " +
                                 probe_error.message());
    }
    std::filesystem::remove(probe);
    platform::forget_new_file();
}

void cursor_file::hold() {
    const auto now = std::chrono::steady_clock::now();
    if (now - held_ < std::chrono::milliseconds(500)) return;
    held_ = now;
    std::string holder;
    if (const std::error_code error = lock_.keep(path_ + ".lock", holder)) {
        throw std::runtime_error(lock_failure(shown_, path_ + ".lock", error, holder) +
                                 " (its lock file was removed while this process held it)");
    }
}

resumed records_after(const log_image &image, const file_id &file, const cursor &at) {
    // The record is still kept where it was: only the records after it are decoded, as a follower finds it at
    // every look. The content decides, not the file's identity: a copy of the log put back in place, or the file
    // moved away and back, keeps the records already handed on.
    const store::log_header header = image.header();
    const unsigned index = (unsigned{at.slot} + store::slot_count - header.first_slot) % store::slot_count;
    if (ring_faults(image).empty() && index < store::kept_count(header) && same_record(image, at.slot, at)) {
        return {kept_records(image, static_cast<std::uint16_t>(index + 1)), {}, {}};
    }
    if (at.file != file_id{} && file != file_id{} && at.file != file) return {kept_records(image), loss{{}, true}, {}};
    // Among the oldest records, which stores overwrote while the file was read: those after it are lost. When its
    // own bytes were still there as the copy began, none before it were.
    const overwritten_run overwritten = image.overwritten();
    if (const unsigned position = ring_distance(overwritten.from, at.slot); position < overwritten.count) {
        const unsigned after = overwritten.count - position - 1;
        const bool same_lap = same_record(image, at.slot, at);
        if (after == 0 && same_lap) return {kept_records(image), {}, {}};
        return {kept_records(image), loss{after > 0 ? std::optional(after) : std::nullopt, false}, {}};
    }
    std::vector<kept_record> kept = kept_records(image);
    // Exactly 999 entries after it: just dropped, but still there at next_slot, and nothing is lost.
    if (at.slot == image.header().next_slot && same_record(image, at.slot, at)) return {std::move(kept), {}, {}};
    if (std::optional<resumed> gone = gone_in_place(image, kept, at)) return std::move(*gone);
    const std::optional<unsigned> count = lost_at_least(image, kept, at);
    return {std::move(kept), loss{count, false, false, count.has_value()}, {}};
}

std::string describe(const loss &lost, const std::string &path) {
    if (lost.replaced) {
        return path + " was replaced: entries stored in the old file after the last one read were not seen";
    }
    if (lost.cut_short) {
        const unsigned unread = lost.at_least.value_or(0);
        return path + " was cut short or zeroed: the entry read last is gone, and " +
               (unread == 0 ? std::string("no entry after it was lost")
                            : std::to_string(unread) + " entries after it were lost unread");
    }
    if (lost.at_least) {
        return "more than 999 entries arrived in " + path + " since the last one read: at least " +
               std::to_string(*lost.at_least) + " of them were overwritten unread" +
               (lost.laps_unknown ? "; the ring went round, more may be lost" : "");
    }
    return "the last entry read from " + path +
           " is gone (overwritten, or the file was emptied or started afresh): an unknown number of entries were lost";
}

}  // namespace zephlog::tools
