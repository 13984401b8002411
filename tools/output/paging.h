// The pager for output read on a terminal, chosen as journalctl chooses it.
#pragma once

#include <string>

namespace zephlog::tools {

// The pager command: $ZEPHLOG_PAGER, then $PAGER, then `less` (none on Windows, which has no such pager). Empty,
// or "cat", for no pager. Arguments: the two variables' values, null when unset.
std::string pager_command(const char *zephlog_pager, const char *pager);

// While it lives, standard output goes through the pager when `wanted` and standard output is a terminal; the
// pager gets LESS=FRSXK when LESS is not set (quit at once when it all fits, colours, no wrapping, ...). Its
// end waits for the pager to exit.
// Whether standard output went to a pager in this run. A pager the user quits before the end closes its input, so
// the output's failure after that is the run's normal end, not an error.
bool output_went_to_pager();

class paged_output {
public:
    explicit paged_output(bool wanted);
    ~paged_output();
    paged_output(const paged_output &) = delete;
    paged_output &operator=(const paged_output &) = delete;

private:
    bool started_ = false;
};

}  // namespace zephlog::tools
