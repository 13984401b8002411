// A look at a ring that writers kept storing into while it was read: two copies of the file that disagree, settled
// into the state no store touched between them. The store knows how its writers move through the ring, so the rule
// lives here, beside the reader; the command's reader (tools/model/log_image) calls it for copies it could not get
// to agree. docs/log-format.md ("Reading") tells the same rule for other readers.
#pragma once

#include "store/format.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zephlog::store {

// The oldest records of a ring that stores overwrote while the file was read (see settle_copies), left out of the
// look: `count` of them from slot `from` on. The records after them are the look's.
struct overwritten_run {
    std::uint16_t from = 0;
    std::uint16_t count = 0;
};

// Turns `first`, a copy of the log file taken while writers kept storing, into the state of the file that no store
// touched between it and `second`, a copy taken after it, given `head_after`, the file's header read after both:
// the first copy's kept records, less its oldest ones in the slots the stores wrote meanwhile, which it returns.
// Returns nothing, leaving `first` as it was, when the headers do not show stores that followed each other or a
// record left differs between the copies. Takes any bytes: copies shorter than a header settle nothing.
std::optional<overwritten_run> settle_copies(std::vector<std::uint8_t> &first, std::span<const std::uint8_t> second,
                                             std::span<const std::uint8_t> head_after);

}  // namespace zephlog::store
