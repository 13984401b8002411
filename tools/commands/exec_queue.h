// follow --exec: a program run for each record that passes the filters, one at a time, without a shell. Records
// that arrive while a program runs wait in a bounded queue; those that find it full are dropped, counted and
// reported once when the queue has room again. With a cursor file, a record counts as handed on only once its
// program (and that of every record before it) has ended, so that a stop never skips one: at least once, since a
// program that a stop or a crash interrupts runs again. A program that runs too long is ended and counts as
// failed; a program that cannot be started holds its record and those after it, and is tried again.
#pragma once

#include "model/catalog.h"
#include "reading/cursor.h"
#include "model/log_image.h"
#include "output/output.h"
#include "platform/program.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zephlog::tools {

inline constexpr std::size_t default_exec_queue = 1000;
inline constexpr double default_exec_timeout = 60;  // seconds

struct exec_settings {
    std::vector<std::string> command;  // the program and its arguments
    std::size_t queue_limit = default_exec_queue;
    double timeout = default_exec_timeout;  // seconds a program may run before it is ended; 0: no limit
    bool backlog = false;  // also run for the records already kept at the first look (--exec-backlog)
};

// What a program run for `entry` finds in its environment: ZEPHLOG_TIME (seconds since 1970, -1 when unknown),
// ZEPHLOG_TYPE (0..5), ZEPHLOG_TYPE_NAME, ZEPHLOG_NUMBER (decimal, no leading zeros), ZEPHLOG_APP (empty without
// a catalog or when no application owns the number) and ZEPHLOG_TEXT (the lines joined by line feeds, in UTF-8 when
// `decoder` names their code page).
platform::environment_additions record_environment(const kept_record &entry, const type_labels &labels,
                                                   const number_catalog *catalog,
                                                   const std::shared_ptr<const platform::text_decoder> &decoder);

// `zephlog follow ... --exec CMD [ARG...]`: every word after --exec is the program's, whatever it looks like (its
// options included), so the command line ends there for the command's own parser. Returns how many of the `argc`
// words that parser reads, and gives the program's words in `command` (empty without --exec). Throws
// std::invalid_argument for an --exec with no program after it.
int split_exec_command(int argc, const char *const *argv, std::vector<std::string> &command);

class exec_queue {
public:
    using environment_of = std::function<platform::environment_additions(const kept_record &)>;
    using hand_on = std::function<void(const cursor &)>;

    // How long a program that is to end (too slow, or stopped) has after it was asked to, before it is killed.
    static constexpr std::chrono::seconds end_grace{2};
    // The pauses between attempts to start a program that could not be started: doubled from the first up to the
    // last.
    static constexpr std::chrono::seconds first_retry{1}, retry_cap{60};

    // Runs the settings' command with the variables `environment` gives for each record. `handed_on` is called,
    // in the order read, with the place of the record up to which every record is done with (run or passed by), as
    // it was offered; a record may be passed over when a later one is done with at the same time. Failures and
    // drops are told on `report`.
    exec_queue(const exec_settings &settings, environment_of environment, hand_on handed_on, std::ostream &report);

    // A record as read, with its place (slot and digest) in the look it came from: the place handed on once it is
    // done with, even when the ring has put another record in its slot since. `runs` when it passes the filters,
    // else it only waits for those before it.
    void offer(const kept_record &entry, const cursor &place, bool runs);

    // Takes the end of the running program if it ends within `span` (telling a failure; ending it when it ran too
    // long) and starts the next one; or, while no program can be started, tries again when its pause is over
    // within `span`.
    void step(std::chrono::milliseconds span);

    // Whether a program runs or a record waits to be handed on.
    bool busy() const { return running_ != nullptr || !waiting_.empty(); }

    // For a stop: asks the running program to end, as one that runs too long is; unless it ends with success, it
    // and the records still queued are neither run nor handed on (with a cursor file, they run at the next start).
    void finish();

private:
    using clock = std::chrono::steady_clock;
    struct job {
        kept_record record;
        cursor place;
        std::optional<cursor> then_hand_on;  // the place of the last record read before the next job, when later
    };
    void start_next();
    bool start(const job &next);  // false, told once, while the program cannot be started
    // Takes the end of the running program if it comes within `span`; false while it still runs.
    bool reap(std::chrono::milliseconds span);
    void done_with_current();  // hands on the current record and those waiting for it
    void tell_dropped();
    std::string record_named(const kept_record &entry) const;  // "record in slot 4, number 10"

    exec_settings settings_;
    std::chrono::milliseconds timeout_;  // zero: none
    environment_of environment_;
    hand_on handed_on_;
    std::ostream &report_;
    std::deque<job> waiting_;
    std::unique_ptr<platform::running_program> running_;
    std::optional<job> current_;
    clock::time_point started_;
    std::size_t dropped_ = 0;
    // While the program cannot be started: the attempts made, the pause before the next and when that one is due.
    unsigned failed_starts_ = 0;
    std::chrono::milliseconds pause_{0};
    clock::time_point retry_at_;
};

}  // namespace zephlog::tools
