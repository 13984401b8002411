#include "model/log_image.h"

#include "platform/tool_services.h"

#include <algorithm>
#include <filesystem>

namespace zephlog::tools {
namespace {

// A writer holds the lock for one store, microseconds; a lock held this long belongs to a stuck process.
constexpr int lock_wait_ms = 5000;

// A log file never grows past a full ring: anything longer is another file, or a log with other bytes after it (a
// careless copy, another program's writes), and nothing of it is shown as records.
std::string longer_than_a_log(const std::string &size) {
    return size + " bytes, longer than a log file (" + std::to_string(store::full_file_size) +
           " bytes at most): not a zephlog log";
}

std::string read_failure(const std::string &path, std::error_code error, std::uint64_t size = 0) {
    std::string why;
    if (error == std::errc::no_such_file_or_directory) {
        why = "no such file (no entry has been stored there yet, or the path is wrong)";
    } else if (error == std::errc::permission_denied) {
        why = "permission denied";
    } else if (error == std::errc::is_a_directory) {
        why = "is a directory, not a log file";
    } else if (error == std::errc::invalid_argument) {
        why = "not a regular file";
    } else if (error == std::errc::file_too_large) {
        why = longer_than_a_log(std::to_string(size));
    } else if (error == std::errc::device_or_resource_busy) {
        why = "still locked by a writer after " + std::to_string(lock_wait_ms / 1000) + " seconds";
    } else {
        why = error.message();
    }
    return path + ": " + why;
}

// Stores further apart than this between two copies make them too stale to settle: a round is tried again.
constexpr unsigned settle_limit = 500;

store::log_header header_of(std::span<const std::uint8_t> bytes) {
    return store::decode_header(bytes.first<store::header_size>());
}

// The stores from `from.next_slot` to `to.next_slot`, counted around the ring.
unsigned stores_between(const store::log_header &from, const store::log_header &to) {
    return (to.next_slot + store::slot_count - from.next_slot) % store::slot_count;
}

// Whether `to` is what a few stores make of `from`: each moves next_slot on by one and keeps one more record, up
// to a full ring. A damaged header, a ring started afresh or cut to the file's size, or a header read torn fails.
bool follows(const store::log_header &from, const store::log_header &to) {
    const unsigned stores = stores_between(from, to);
    return store::header_in_range(from) && store::header_in_range(to) && stores <= settle_limit &&
           store::kept_count(to) == std::min<unsigned>(store::kept_count(from) + stores, store::max_kept);
}

// The bytes of slot `slot` in `bytes`, as far as the file holds them.
std::span<const std::uint8_t> slot_bytes(std::span<const std::uint8_t> bytes, std::uint16_t slot) {
    const std::size_t at = std::min(store::slot_offset(slot), bytes.size());
    return bytes.subspan(at, std::min(store::record_size, bytes.size() - at));
}

}  // namespace

std::optional<overwritten_run> settle_copies(std::vector<std::uint8_t> &first, std::span<const std::uint8_t> second,
                                             std::span<const std::uint8_t> head_after) {
    if (first.size() < store::header_size || second.size() < store::header_size ||
        head_after.size() < store::header_size) {
        return {};
    }
    const store::log_header before = header_of(first), between = header_of(second), after = header_of(head_after);
    if (!follows(before, between) || !follows(between, after)) return {};
    // The slots the stores wrote: from the first copy's next_slot up to the one read last, which a store may be
    // writing now. Those the first copy keeps records in are its oldest, dropped here as a store drops them.
    const unsigned touched = stores_between(before, after) + 1;
    const unsigned free_slots = store::slot_count - store::kept_count(before);
    store::log_header settled = before;
    for (unsigned n = free_slots; n < touched; ++n) {
        if (settled.mark_slot == settled.first_slot) settled.mark_slot = store::next_slot_after(settled.mark_slot);
        settled.first_slot = store::next_slot_after(settled.first_slot);
    }
    // The records left must be the same in both copies: anything else (a ring gone round whole meanwhile) is no
    // state of the file.
    for (std::uint16_t i = 0; i < store::kept_count(settled); ++i) {
        const std::uint16_t slot = store::kept_slot(settled, i);
        if (!std::ranges::equal(slot_bytes(first, slot), slot_bytes(second, slot))) return {};
    }
    const store::header_bytes header = store::encode_header(settled);
    std::copy(header.begin(), header.end(), first.begin());
    // A file that grows ends inside the record a store is writing: that part is left out.
    const std::uint16_t last = store::slots_in(first.size());
    const bool last_touched = unsigned(last + store::slot_count - before.next_slot) % store::slot_count < touched;
    if (store::slot_offset(last) < first.size() && last_touched) first.resize(store::slot_offset(last));
    return overwritten_run{before.first_slot,
                           static_cast<std::uint16_t>(store::kept_count(before) - store::kept_count(settled))};
}

log_image log_image::read(const std::string &path) {
    std::vector<std::uint8_t> bytes;
    if (path == standard_input) {
        // A copy piped in (ssh host cat LOGFILE.DAT): no writer shares it, so it is read as it comes.
        const std::string name = "standard input";
        if (const std::error_code error = platform::read_standard_input(read_limit, bytes)) {
            throw log_error(name, read_failure(name, error));
        }
        if (bytes.size() > store::full_file_size) {  // what is left unread makes it longer still
            throw log_error(name, name + ": " + longer_than_a_log("more than " + std::to_string(store::full_file_size)),
                            std::make_error_code(std::errc::file_too_large));
        }
        return {name, std::move(bytes)};
    }
    std::optional<overwritten_run> overwritten;
    const platform::changing_copies changing{store::header_size, [&](auto &first, auto second, auto head_after) {
                                                 overwritten = settle_copies(first, second, head_after);
                                                 return overwritten.has_value();
                                             }};
    std::uint64_t size = 0;
    const std::error_code error =
        platform::read_file_shared(path.c_str(), store::full_file_size, lock_wait_ms, bytes, &changing, &size);
    if (error) throw log_error(path, read_failure(path, error, size), error);
    return {path, std::move(bytes), overwritten.value_or(overwritten_run{})};
}

log_image log_image::read_or_fresh(const std::string &path) {
    const auto fresh = [&] { return log_image(path, std::vector<std::uint8_t>(store::header_size, 0)); };
    try {
        log_image image = read(path);
        return image.size() == 0 ? fresh() : image;
    } catch (const log_error &e) {
        const std::filesystem::path directory = std::filesystem::path(path).parent_path();
        std::error_code error;
        if (path == standard_input || e.code() != std::errc::no_such_file_or_directory ||
            !std::filesystem::is_directory(directory.empty() ? "." : directory, error)) {
            throw;
        }
        return fresh();
    }
}

std::vector<kept_record> kept_records(const log_image &image, std::uint16_t from_index) {
    const std::vector<fault> faults = ring_faults(image);
    if (!faults.empty()) throw log_error(image.path(), image.path() + ": " + describe(faults.front()));
    return store::kept_records(image, from_index);
}

}  // namespace zephlog::tools
