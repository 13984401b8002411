// The log file writer: one entry in, one record stored in the shared ring.
//
// Lock protocol. Every store opens the file with an exclusive lock on the whole file (cc_lock_open_ex2), reads
// the header, drops the oldest record if the ring is full, writes the record into next_slot, writes the header
// (once more in the close step, should the first write fail) and closes the file, which ends the lock. Nothing is held between stores,
// and every store re-reads the header after its lock is granted, so stores of different processes interleave
// without overwriting each other. A waiting store waits for as long as the holder needs; it never gives up
// because others are busy.
//
// A holder that dies releases the lock with its descriptor. It leaves one of: nothing written; its record written
// into the slot past the kept ones while the header still excludes it (the next store overwrites that slot); or
// the new header already in place. Every one of them is a valid ring. A holder that is stopped (SIGSTOP, a
// debugger) keeps the lock, and the others wait until it goes on or dies.
//
// A header with a field above 999 did not come from a store: the writer treats it as an empty ring at slot 0, as
// it does a file shorter than a header, so that no write ever lands outside the 1000 slots. A file shorter than
// its header claims (cut by someone) keeps only the newest run of kept records it holds (fit_to_file in
// format.h): the writer never writes past the file's end, so it never leaves a hole of zero bytes in the ring.
//
// A record write that fails or is cut short (a full disk, a file size limit, an I/O error) ends the store before
// the header is written: the header never counts a record that is not in the file. Under a file size limit
// (RLIMIT_FSIZE) the system sends SIGXFSZ, which ends the caller unless it ignores the signal.
#pragma once

#include "platform/locked_file.h"
#include "store/format.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zephlog::store {

// Where entries are stored: the file operations and the file. The library uses system_log(); tests name their
// own files and operations.
struct log_destination {
    const platform::locked_file_ops *ops;
    const char *path;
};

// The environment variable that names the log file for one run, in place of the one fixed at build time.
inline constexpr const char *log_file_variable = "ZEPHLOG_LOG_FILE";

// The system's file operations and the log file: the one that ZEPHLOG_LOG_FILE names, when it is set and not
// empty and the program does not run with raised rights (setuid, setgid); otherwise the path fixed when the
// library was built (CMake variable ZEPHLOG_LOG_PATH). The library and the command both take the file from here.
log_destination system_log();

// The record of one entry. `lines` holds the message lines (one to three) without the prefix and without the
// inserted line-break characters; each is cut to 78 characters. Only the low byte of `entry_type` is kept.
log_record make_record(std::int32_t entry_time, int entry_type, std::uint16_t error_number,
                       std::span<const std::string_view> lines);

// Stores `record` in the ring at `destination`. Returns false, having written nothing, when the file cannot be
// opened; the caller then ends the process with the box "Error opening error log file" (the writer does not, so
// that the caller can first release what it holds). Failed seeks, reads and writes are not reported: the entry is
// then lost, and the ring stays valid.
[[nodiscard]] bool store_record(const log_destination &destination, const log_record &record);

}  // namespace zephlog::store
