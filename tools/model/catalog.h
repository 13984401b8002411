// The number catalog: which application owns which error numbers, written down by the machine's administrator.
// The log itself stores only the number; applications that share the ring agree on their numbers by convention,
// and the catalog is where that convention is kept so that the reader can name the application and explain an entry.
//
// One entry a line; a line whose first visible character is '#' is a comment, blank lines are ignored:
//   # numbers    application  explanation (optional, the rest of the line)
//   100-199      backup
//   150          backup       Copy failed after retries; see https://wiki.example/backup-150
// Numbers are decimal (leading zeros are only zeros, never octal), from 0 to 65535. Ranges of one application may
// nest or overlap, and the narrowest one with an explanation explains a number; ranges of two applications may not
// overlap. An application name is what syslog's APP-NAME takes: 1 to 48 printable ASCII characters, no space.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephlog::tools {

// A catalog that cannot be used; what() is "FILE:LINE: what is wrong", or "FILE: why it cannot be read".
class catalog_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the catalog says of one number.
struct catalog_match {
    std::string app;
    std::string explanation;  // empty when the catalog gives none
};

class number_catalog {
public:
    // Reads the catalog text of `file` (the name is used in error messages only). Throws catalog_error naming the
    // file and line of the first mistake.
    static number_catalog parse(std::string_view text, const std::string &file);

    // Reads the catalog file at `path`. Throws catalog_error when it cannot be read or has a mistake.
    static number_catalog load(const std::string &path);

    // The application owning `number` and its explanation; nothing when no range holds it.
    std::optional<catalog_match> lookup(std::uint16_t number) const;

    // The application names, each once, in the order the file first names them.
    const std::vector<std::string> &apps() const { return apps_; }

    // The length of the longest application name; 1 for a catalog without any ("-" stands for none).
    std::size_t longest_app() const;

private:
    struct range {
        std::uint16_t first, last;
        std::string app, explanation;
        int line;
    };
    // Numbers from `first` up to the next segment's first that the same ranges hold: what lookup() answers for
    // each of them, as indexes into ranges_ (-1: none).
    struct segment {
        std::uint32_t first;
        int owner, explains;
    };
    struct reading;  // what parse() checks each new range against
    void add(range entry, const std::string &file, reading &read);
    [[noreturn]] void refuse(const range &entry, const std::string &file) const;
    void index();

    std::vector<range> ranges_;  // in the order of the file
    std::vector<std::string> apps_;
    std::vector<segment> segments_;  // by first; a catalog of many lines is searched, not scanned, for each record
};

// The --catalog that turns the catalog off for one run, the default one included.
inline constexpr const char *no_catalog = "none";

// The catalog the reader uses: `explicit_path` when one is given (--catalog or ZEPHLOG_CATALOG; a missing file is
// then an error; "none" for no catalog at all), else `default_path` when that file exists. Nothing when neither
// is there. A file larger than a catalog can sensibly be (16 MiB) is refused by its size, unread.
std::optional<number_catalog> find_catalog(const std::string &explicit_path, const std::string &default_path);

}  // namespace zephlog::tools
