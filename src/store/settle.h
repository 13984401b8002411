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

// `count` slots of the ring from slot `from` on, going round.
struct slot_run {
    std::uint16_t from = 0;
    std::uint16_t count = 0;
};

// The slots a reader reads again to bring a copy of the file, whose header was `copied`, up to date, judged from
// `now`, the file's header as it stands: from `read_last`, the slot of the record it read last, to now's next slot,
// which a store may be writing at this moment. The records it has not read yet are read again, so that damage done
// to them meanwhile shows; those stores wrote; and the copy's newest record, for a ring gone round whole since the
// copy shows the same header again: only that record, written anew, tells (see newest_kept). Nothing when `now`
// does not follow from `copied` by stores (a ring started afresh, cut or damaged, or too many stores to tell) or
// the copy does not keep `read_last`: the whole file is read again then. Damage done meanwhile to records read
// before `read_last` is not seen by such a look.
std::optional<slot_run> written_since(const log_header &copied, const log_header &now, std::uint16_t read_last);

// A copy's newest record as it was: its slot and bytes (as far as the copy holds them), for newest_kept().
struct newest_record {
    std::uint16_t slot = 0;
    std::vector<std::uint8_t> bytes;
};

// The newest record `copy` keeps; nothing when it keeps none (no header, a header out of range, an empty ring).
std::optional<newest_record> newest_record_of(std::span<const std::uint8_t> copy);

// Whether `now`, a copy brought up to date by reading again only the slots written_since() names, shows the file:
// the earlier copy's `newest` record is still in its slot. Only a ring gone round whole since writes that slot,
// and then the slots no store of the last round reached are stale in `now`: the whole file is read again. (A
// round of stores that left that slot's bytes as they were cannot be told from none, by this reader or any other.)
bool newest_kept(const newest_record &newest, std::span<const std::uint8_t> now);

}  // namespace zephlog::store
