#include "model/log_image.h"

#include "platform/tool_services.h"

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

// The parts of the file a look again copies, by the head as it stands: the head, and the slots the store names.
std::optional<std::vector<platform::byte_range>> changed_parts(std::span<const std::uint8_t> copy,
                                                               std::span<const std::uint8_t> head,
                                                               std::uint16_t read_last) {
    if (copy.size() < store::header_size || head.size() < store::header_size) return {};
    const auto header_of = [](std::span<const std::uint8_t> bytes) {
        return store::decode_header(bytes.first<store::header_size>());
    };
    const std::optional<store::slot_run> run = store::written_since(header_of(copy), header_of(head), read_last);
    if (!run) return {};
    std::vector<platform::byte_range> parts{{0, store::header_size}};
    for (std::uint16_t n = 0, slot = run->from; n < run->count; ++n, slot = store::next_slot_after(slot)) {
        // Slots that follow each other in the file are one part.
        if (parts.size() > 1 && parts.back().offset + parts.back().size == store::slot_offset(slot)) {
            parts.back().size += store::record_size;
        } else {
            parts.push_back({store::slot_offset(slot), store::record_size});
        }
    }
    return parts;
}

}  // namespace

log_image log_image::read(const std::string &path, std::optional<earlier_look> earlier) {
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
    const platform::changing_copies changing{
        store::header_size,
        [&](auto &first, auto second, auto head_after) {
            overwritten = store::settle_copies(first, second, head_after);
            return overwritten.has_value();
        },
        [&](auto copy, auto head) { return changed_parts(copy, head, earlier->read_last); }};
    // Only a copy made with no writer inside a store: one made while a writer paused between two writes may hold
    // a record half written in a slot that no later store writes again. Its bytes are the ones brought up to date.
    std::optional<platform::file_identity> base;
    std::optional<store::newest_record> newest;
    if (earlier && earlier->image.facts_.quiet) {
        base = earlier->image.file();
        newest = store::newest_record_of(earlier->image.bytes());
        bytes = std::move(earlier->image).take_bytes();
    }
    platform::read_facts facts;
    const std::error_code error = platform::read_file_shared(path.c_str(), store::full_file_size, lock_wait_ms, bytes,
                                                             &changing, &facts, base ? &*base : nullptr);
    if (error) throw log_error(path, read_failure(path, error, facts.size), error);
    if (facts.updated && newest && !store::newest_kept(*newest, bytes)) return read(path);
    return {path, std::move(bytes), overwritten.value_or(overwritten_run{}), facts};
}

log_image log_image::read(const std::string &path) { return read(path, std::nullopt); }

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
