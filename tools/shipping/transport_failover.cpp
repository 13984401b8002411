// Several collectors, one used at a time: the first that takes records. A collector that has failed for
// `failover_after` without taking a message is left for the next one in the list (after the last, the first
// again); once away from the first collector, the first is tried again every `failback`, and used as soon as it
// connects. The messages a collector did not acknowledge stay unacknowledged for the delivery above, which sends
// them again: over the next collector, once it is the one used.
#include "shipping/transport.h"

#include <cstdio>
#include <iostream>

namespace zephlog::tools {
namespace {

using clock = std::chrono::steady_clock;

class failover : public transport {
public:
    failover(std::vector<named_transport> links, std::chrono::milliseconds failover_after,
             std::chrono::milliseconds failback)
        : links_(std::move(links)), failover_after_(failover_after), failback_(failback) {}

    void open() override {
        if (current_ != 0 && clock::now() - left_first_at_ >= failback_) try_first_again();
        if (failing_since_ && clock::now() - *failing_since_ >= failover_after_) move_on();
        attempt([&] { link().open(); });
    }

    void send(std::span<const std::string> messages, const progress &acknowledged) override {
        attempt([&] {
            link().send(messages, [&](std::size_t n) {
                failing_since_.reset();
                acknowledged(n);
            });
        });
        failing_since_.reset();
    }

    void close() noexcept override { link().close(); }
    bool connected() const override { return links_[current_].link->connected(); }
    std::size_t unanswered() const override { return links_[current_].link->unanswered(); }

private:
    transport &link() { return *links_[current_].link; }

    // Runs `step` on the collector used; a failure starts its time of failing, which only a message it takes
    // ends (a collector that takes connections and answers nothing fails all the same).
    template <class Step>
    void attempt(const Step &step) {
        try {
            step();
        } catch (const transport_error &) {
            if (!failing_since_) failing_since_ = clock::now();
            throw;
        }
    }

    void move_on() {
        const std::size_t next = (current_ + 1) % links_.size();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      std::chrono::duration<double>(clock::now() - *failing_since_).count());
        std::cerr << "zephlog: forward: " << links_[current_].name << " has taken nothing for " << seconds
                  << " s; moving on to " << links_[next].name << std::endl;
        link().close();
        if (current_ == 0) left_first_at_ = clock::now();
        current_ = next;
        failing_since_.reset();
    }

    // The first collector gets the records again once it takes a connection; otherwise it is tried again after
    // another `failback`.
    void try_first_again() {
        try {
            links_[0].link->open();
        } catch (const transport_error &e) {
            std::cerr << "zephlog: forward: the first collector still fails (" << e.what() << "); staying with "
                      << links_[current_].name << std::endl;
            left_first_at_ = clock::now();
            return;
        }
        std::cerr << "zephlog: forward: back to the first collector, " << links_[0].name << std::endl;
        link().close();
        current_ = 0;
        failing_since_.reset();
    }

    std::vector<named_transport> links_;
    std::chrono::milliseconds failover_after_, failback_;
    std::size_t current_ = 0;
    std::optional<clock::time_point> failing_since_;  // the collector used has failed since, taking nothing
    clock::time_point left_first_at_;
};

}  // namespace

std::unique_ptr<transport> make_failover(std::vector<named_transport> links, std::chrono::milliseconds failover_after,
                                         std::chrono::milliseconds failback) {
    if (links.size() == 1) return std::move(links.front().link);
    return std::make_unique<failover>(std::move(links), failover_after, failback);
}

}  // namespace zephlog::tools
