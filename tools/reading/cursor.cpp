#include "reading/cursor.h"

#include "reading/replace_file.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::vector<kept_record> kept_from(const std::vector<kept_record> &all, std::size_t first) {
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

// Entries are stored in slot order, so the record at the cursor's slot was overwritten by the 1000th entry after
// it (or a later lap): at least 1000 plus the distance from it to the newest entry arrived, and all but the kept
// ones are gone. A ring whose oldest record is older than the cursor's is no continuation of it: no count then.
std::optional<unsigned> lost_at_least(const log_image &image, const std::vector<kept_record> &kept,
                                      const cursor &at) {
    if (kept.empty() || kept.front().record.entry_time < at.time) return {};
    const store::log_header header = image.header();
    const unsigned newest = (header.next_slot + store::slot_count - 1) % store::slot_count;
    const unsigned distance = (newest + store::slot_count - at.slot) % store::slot_count;
    return store::slot_count + distance - static_cast<unsigned>(kept.size());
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {{}, std::filesystem::exists(path) ? "cannot read the cursor file " + path
                                                  : "no cursor file " + path + " yet"};
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (auto at = parse_cursor(text.str())) return {at, {}};
    return {{}, "the cursor file " + path + " is damaged"};
}

void save_cursor(const std::string &path, const cursor &at) {
    replace_file(path, cursor_text(at), "the cursor file", before_cursor_rename);
}

resumed records_after(const log_image &image, const file_id &file, const cursor &at) {
    std::vector<kept_record> kept = kept_records(image);
    if (at.file != file_id{} && file != file_id{} && at.file != file) return {std::move(kept), loss{{}, true}};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].slot == at.slot) {
            if (digest_of(image, kept[i].slot) == at.digest) return {kept_from(kept, i + 1), {}};
            break;
        }
    }
    // Exactly 999 entries after it: just dropped, but still there at next_slot, and nothing is lost.
    if (at.slot == image.header().next_slot && same_record(image, at.slot, at)) return {std::move(kept), {}};
    const std::optional<unsigned> count = lost_at_least(image, kept, at);
    return {std::move(kept), loss{count, false}};
}

std::string describe(const loss &lost, const std::string &path) {
    if (lost.replaced) {
        return path + " was replaced: entries stored in the old file after the last one read were not seen";
    }
    if (lost.at_least) {
        return "more than 999 entries arrived in " + path + " since the last one read: at least " +
               std::to_string(*lost.at_least) + " of them were overwritten unread";
    }
    return "the last entry read from " + path + " was overwritten: an unknown number of entries were lost";
}

}  // namespace zephlog::tools
