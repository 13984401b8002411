// The number catalog: good catalogs and what they say of numbers, bad ones and the line their error names, and
// which file the reader takes.
#include "model/catalog.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace zephlog::tools {
namespace {

using test::temp_dir;

// What lookup() gives, as "app: explanation", "app" or "-" for no match.
std::string said(const number_catalog &catalog, std::uint16_t number) {
    // With an empty explanation only the app is given, so 100 in the first test reads "backup".
    const std::optional<catalog_match> match = catalog.lookup(number);
    if (!match) return "-";
    return match->explanation.empty() ? match->app : match->app + ": " + match->explanation;
}

TEST(Catalog, NamesTheOwnerAndTheNarrowestExplanation) {
    // Spaces, tabs, a CRLF line, an indented comment and a last line without a line feed make the
    // parser trim whitespace and '\r' around fields; '#' starts a comment only at the head of a
    // line, so 150 and 2055 keep theirs inside the explanation.
    const std::string text =
        "# numbers    application  explanation\n"
        "\n"
        "100-199      backup\n"
        "150          backup       Copy failed after retries; see https://wiki.example/backup-150#retry\n"
        "   # an indented comment\n"
        "2000-2099\tbilling\t Billing run errors  \r\n"
        "2050-2059    billing      Invoices\n"
        "2055         billing      Invoice 5 #not a comment\n"
        "00010        tiny\n"
        "65535        top          the last number\n"
        "0-0          zero\n"
        "3000-3099    wide         Wide\n"
        "3010-3019    wide\n"  // narrower, but without an explanation
        "3050-3059    wide         First of two as narrow\n"
        "3055-3064    wide         Second of two as narrow\n"
        "3100-3109    wide         Just after";  // no line feed at the end
    const number_catalog catalog = number_catalog::parse(text, "catalog");
    // For 2052 the narrower 2050-2059 wins over 2000-2099; 3015 lies in 3010-3019, which has no
    // explanation, yet still gets the wider "Wide"; 3057 lies in two ranges of equal width and the
    // earlier line wins; 8 stays unmatched, since "00010" is ten and not octal eight.
    const std::pair<std::uint16_t, const char *> cases[] = {
        {99, "-"},
        {100, "backup"},
        {150, "backup: Copy failed after retries; see https://wiki.example/backup-150#retry"},
        {199, "backup"},
        {200, "-"},
        {2000, "billing: Billing run errors"},
        {2052, "billing: Invoices"},
        {2055, "billing: Invoice 5 #not a comment"},
        {2099, "billing: Billing run errors"},
        {10, "tiny"},  // leading zeros are decimal, not octal
        {8, "-"},
        {65535, "top: the last number"},
        {0, "zero"},
        {3015, "wide: Wide"},
        {3057, "wide: First of two as narrow"},
        {3062, "wide: Second of two as narrow"},
        {3065, "wide: Wide"},
        {3099, "wide: Wide"},
        {3100, "wide: Just after"},
        {3110, "-"},
    };
    for (const auto &[number, expected] : cases) EXPECT_EQ(said(catalog, number), expected) << number;
    // Each application appears once, in the order it was first named, not sorted: "zero" comes
    // before "wide".
    EXPECT_EQ(catalog.apps(), (std::vector<std::string>{"backup", "billing", "tiny", "top", "zero", "wide"}));
    // Comments and blank lines alone make an empty catalog, not an error.
    EXPECT_TRUE(number_catalog::parse("# only comments\n\n", "c").apps().empty());
}

TEST(Catalog, MistakesNameTheFileAndTheLine) {
    const std::pair<const char *, const char *> cases[] = {
        {"100-199 backup\n150-250 billing x\n",
         "cat:2: 150-250 of billing overlaps 100-199 of backup (cat:1)"},
        {"100 backup\n\n100 billing\n", "cat:3: 100 of billing overlaps 100 of backup (cat:1)"},
        {"1-10 a\n10-20 b\n", "cat:2: 10-20 of b overlaps 1-10 of a (cat:1)"},
        {"1-10 a first\n1-10 a second\n", "cat:2: 1-10 of a is given twice (cat:1)"},
        // 5-25 joins the two before it into one set of a's; 26-40 meets it at the second's end only
        {"1-10 a\n20-30 a\n5-25 a\n26-40 b\n", "cat:4: 26-40 of b overlaps 20-30 of a (cat:2)"},
        {"1-10 a\n20-30 a\n5-25 a\n31-40 b\n1-10 a\n", "cat:5: 1-10 of a is given twice (cat:1)"},
        {"65536 app\n", "cat:1: '65536' is out of 0..65535"},
        {"100-99999999999999999999 app\n", "cat:1: '100-99999999999999999999' is out of 0..65535"},
        {"200-100 app\n", "cat:1: the range '200-100' runs backwards"},
        {"# fine\n100\n", "cat:2: no application after '100'"},
        {"backup 100\n", "cat:1: 'backup' is neither a number N nor a range N-M"},
        {"0x10 app\n", "cat:1: '0x10' is neither a number N nor a range N-M"},
        {"-5 app\n", "cat:1: '-5' is neither a number N nor a range N-M"},
        {"5- app\n", "cat:1: '5-' is neither a number N nor a range N-M"},
        {"1-2-3 app\n", "cat:1: '1-2-3' is neither a number N nor a range N-M"},
        {"+5 app\n", "cat:1: '+5' is neither a number N nor a range N-M"},
        {"5 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",  // 49 characters
         "cat:1: the application name 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' is longer than 48 "
         "characters or not printable ASCII"},
        {"5 caf\xc3\xa9\n", "cat:1: the application name 'caf\xc3\xa9' is longer than 48 characters or not "
                           "printable ASCII"},
    };
    // Each text must throw catalog_error with exactly its message; a text that parses is reported
    // and the loop goes on.
    for (const auto &[text, message] : cases) {
        try {
            number_catalog::parse(text, "cat");
            ADD_FAILURE() << "no error for: " << text;
        } catch (const catalog_error &e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
}

TEST(Catalog, AnAbsentDefaultIsNoCatalogButANamedFileMustBeThere) {
    temp_dir dir;
    const std::string present = dir.file("catalog");
    std::ofstream(present) << "1-9 app\n";
    const std::string absent = dir.file("absent");

    // The first argument is the named catalog and the second the default: an empty name with no
    // default file gives no catalog, while a missing named file throws even though the default
    // exists.
    EXPECT_FALSE(find_catalog("", absent));
    ASSERT_TRUE(find_catalog("", present));
    EXPECT_EQ(find_catalog("", present)->apps(), std::vector<std::string>{"app"});
    EXPECT_EQ(find_catalog(present, absent)->apps(), std::vector<std::string>{"app"});
    try {
        find_catalog(absent, present);
        ADD_FAILURE() << "a named catalog that is missing was taken as none";
    } catch (const catalog_error &e) {
        EXPECT_EQ(std::string(e.what()), absent + ": no such file");
    }
    EXPECT_THROW(find_catalog(dir.path().string(), ""), catalog_error);  // a directory
    // "none" turns the catalog off for the run even though the default file exists.
    EXPECT_FALSE(find_catalog("none", present));                             // off for one run, the default too
    // A file far larger than a catalog (a disk image named by mistake) is refused by its size, unread.
    const std::string huge = dir.file("huge");
    std::ofstream{huge};
    // 64 << 20 is 67108864 bytes, four times the 16777216 limit; resize_file makes the file
    // sparse, so the test writes nothing.
    std::filesystem::resize_file(huge, std::uintmax_t{64} << 20);  // sparse: nothing written
    try {
        find_catalog(huge, "");
        ADD_FAILURE() << "a 64 MiB catalog was taken";
    } catch (const catalog_error &e) {
        EXPECT_EQ(std::string(e.what()), huge + ": 67108864 bytes, more than a catalog's 16777216");
    }
    // The default is rewritten with a bad second line, to show that a default that exists is
    // parsed and its error names the path and the line.
    std::ofstream(present) << "1-9 app\n10-x other\n";
    try {
        find_catalog("", present);  // a default that is there must be right
        ADD_FAILURE() << "a wrong default catalog was taken";
    } catch (const catalog_error &e) {
        EXPECT_EQ(std::string(e.what()), present + ":2: '10-x' is neither a number N nor a range N-M");
    }
}

TEST(Catalog, TheShippedExampleIsRightOnceItsEntriesAreUncommented) {
    std::ifstream in(ZEPHLOG_CATALOG_EXAMPLE);
    std::ostringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    EXPECT_TRUE(number_catalog::parse(text.str(), "example").apps().empty());  // as shipped: nothing but comments
    // With the multiline flag '^' matches after each newline; only a '#' right before a digit is
    // removed, so entry lines come alive while prose comments stay comments.
    const std::string uncommented = std::regex_replace(text.str(), std::regex("^#([0-9])", std::regex::multiline), "$1");
    const number_catalog catalog = number_catalog::parse(uncommented, "example");
    EXPECT_EQ(catalog.apps(), (std::vector<std::string>{"backup", "billing"}));
    EXPECT_EQ(said(catalog, 150), "backup: Copy failed after retries; see https://wiki.example/backup-150");
}

}  // namespace
}  // namespace zephlog::tools
