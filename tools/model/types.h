// What the command shows for each entry type: its default name, its colour on a terminal and its syslog
// severity, in one table; and the names a reader is given for the types.
#pragma once

#include "entry_type.h"

#include <array>
#include <string>
#include <string_view>

namespace zephlog::tools {

struct type_look {
    const char *name;         // the default name: the log stores only the number
    std::string_view colour;  // the escape sequence of a text record, as journalctl colours priorities
    int syslog_severity;      // RFC 5424: 1 alert .. 6 info
};

inline constexpr std::array<type_look, type_count> type_looks{{
    {"INFO", "", 6},
    {"NOTICE", "\x1b[1m", 5},        // bold
    {"WARNING", "\x1b[1;33m", 4},    // yellow
    {"ERROR", "\x1b[31m", 3},        // red
    {"SEVERE", "\x1b[1;31m", 2},     // bold red
    {"FATAL", "\x1b[1;31m", 1},      // bold red
}};
static_assert(type_looks.size() == type_count);

// The look of `type`; a type outside the range looks as the highest stored type does, as which the library stores
// it, but has no colour.
type_look look_of(int type);

// The severity of an entry of `entry_type`.
int syslog_severity(int entry_type);

// The syslog severity names, 0 (emerg) to 7 (debug), as journalctl's --priority takes them.
inline constexpr std::array<std::string_view, 8> syslog_severity_names{"emerg",  "alert",  "crit", "err",
                                                                        "warning", "notice", "info", "debug"};

// The type a syslog severity name stands for, read through syslog_severity(): the lowest type whose severity is
// this one or worse ("crit" is 4, "debug" 0; "emerg", worse than any type, is 5). -1 for no such name.
int type_of_severity_name(std::string_view name);

// Names for the entry types. The names an application gave its types live in its own string table, so the reader
// takes them from the user or uses the default set.
struct type_labels {
    std::array<std::string, type_count> names = default_names();

    // The name of `type`, empty when it has none.
    std::string_view name(int type) const;
    // The type that `text` names: a number of the range, or a label or a prefix of just one label, in any case.
    // -1 when it names none.
    int type_of(std::string_view text) const;
    // What type_of() takes, for error messages: "0..5 or INFO, NOTICE, ... (any case, a unique prefix)".
    std::string accepted() const;

    static std::array<std::string, type_count> default_names();
};

}  // namespace zephlog::tools
