// forward's reader: reads the log on a thread of its own into the queue that the sender takes from, so that a
// collector that is slow or away never keeps the reader from the ring (999 entries; a reader that pauses while a
// fast writer goes round it loses entries).
#pragma once

#include "commands/follow.h"
#include "commands/forward.h"
#include "reading/feed.h"
#include "reading/record_queue.h"

#include "platform/tool_services.h"

#include <exception>
#include <thread>

namespace zephlog::tools {

class forward_reader {
public:
    // Starts reading `feed` look after look into `queue`: each look's notices first (kept records that cannot be
    // read, a loss, told on standard error too), then a message for each record, each with the feed's place after
    // it (a look may move the place without a record: past one gone in place). The feed's place
    // runs ahead of what the collector has: it names the last record queued, so that a loss counts what the ring
    // overwrote while the queue was full. Ends after one look with `once`, at a stop, or when the reading fails,
    // and then finishes the queue.
    forward_reader(const forward_options &options, record_feed &feed, record_queue &queue,
                   unreadable_report &unreadable);
    ~forward_reader();
    forward_reader(const forward_reader &) = delete;
    forward_reader &operator=(const forward_reader &) = delete;

    // Closes the queue (a reader waiting for room returns) and waits for the thread to end.
    void stop();
    // After stop(): rethrows what ended the reading, if anything did (a file that cannot be read as a log, a
    // cursor file taken by another process).
    void rethrow_failure() const;

private:
    void read();
    bool queue_look(const record_feed::batch &batch);

    const forward_options &options_;
    syslog_settings syslog_;  // the options', with the lines read in the system's code page
    record_feed &feed_;
    record_queue &queue_;
    unreadable_report &unreadable_;
    platform::change_watch watch_;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace zephlog::tools
