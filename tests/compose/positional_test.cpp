// Positional messages against Boost.Format itself: the same text (cut to the line) and the same exceptions, on the
// substitution path for plain keys and on the Boost.Format path, and bounded work for any width.
#include "compose/line.h"
#include "compose/positional.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using zephlog::line_size;

// The text, or the name of the exception's type.
struct outcome {
    std::string text;
    std::string error;
    bool operator==(const outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const outcome &o) {
    return out << (o.error.empty() ? "text \"" + o.text + '"' : "throws " + o.error);
}

template <typename Run>
outcome outcome_of(Run run) {
    try {
        return {run(), ""};
    } catch (const std::exception &e) {
        return {"", typeid(e).name()};
    }
}

// What Boost.Format gives, without bounds, for the message fed as the library feeds it, cut to `limit`.
outcome boost_outcome(const std::string &message, const std::vector<std::string> &args, std::size_t limit) {
    return outcome_of([&] {
        boost::format formatter(message);
        const auto fed = static_cast<std::size_t>(zephlog::positional_argument_count(message));
        for (std::size_t n = 0; n < fed; ++n) formatter % args.at(n).c_str();
        return formatter.str().substr(0, limit);
    });
}

std::string write_va(std::size_t limit, const char *message, ...) {
    std::string out(limit, '\0');
    std::va_list args;
    va_start(args, message);
    try {
        out.resize(zephlog::write_positional(out.data(), limit, message, args));
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return out;
}

outcome our_outcome(const std::string &message, const std::vector<std::string> &args, std::size_t limit) {
    std::array<const char *, zephlog::max_positional_args> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = args.at(i).c_str();
    return outcome_of([&] {
        return write_va(limit, message.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                        a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19]);
    });
}

std::vector<std::string> numbered_args(std::size_t length = 0) {
    std::vector<std::string> args;
    for (int n = 1; n <= zephlog::max_positional_args; ++n) {
        args.push_back("<" + std::to_string(n) + ">" + std::string(length, static_cast<char>('a' + n % 26)));
    }
    return args;
}

TEST(PositionalMessage, PlainKeysAreSubstitutionsOnlyWhenBoostWouldAgree) {
    const std::pair<const char *, std::optional<int>> cases[] = {
        {"%1%", 1}, {"%2% %1% %2%", 2}, {"50%% of %1%%%", 1}, {"%20%", 20}, {"no key %%", 0},
        {"%01%", std::nullopt}, {"%21%", std::nullopt}, {"%100%", std::nullopt}, {"%1% %", std::nullopt},
        {"%1% %s", std::nullopt}, {"%1$s %1%", std::nullopt}, {"%1%%2", std::nullopt}, {"%|1%", std::nullopt}};
    for (const auto &[message, count] : cases) EXPECT_EQ(zephlog::plain_key_count(message), count) << message;
}

// The cases where the plain substitution must not be taken, and messages of every kind.
TEST(PositionalMessage, SameTextAndExceptionsAsBoostFormat) {
    const std::vector<std::string> messages{
        "Job %1% failed after %2% tries", "%1%-%1% at 50%%", "%1% and %3%", "%1% and %%2%%", "%1% %%2%% %3%",
        "%%1%%", "%1% %2% %3% %4% %5% %6% %7% %8% %9% %10% %11% %12% %13% %14% %15% %16% %17% %18% %19% %20% %21%",
        "%1% %01%", "%1% %0%", "%1% %", "%1% %s", "%1% %y", "%1% %2$s|%|1$-6s|", "%1% %|2$=7.2s|%|10t|#",
        "%1%%2%%3%", "%1%%%2%", "%1% %5n%1%", "%2% %1%", "%1%", ""};
    const std::vector<std::string> args = numbered_args();
    for (const std::string &message : messages) {
        for (const std::size_t limit : {line_size - 1, std::size_t{5}}) {
            EXPECT_EQ(our_outcome(message, args, limit), boost_outcome(message, args, limit)) << message;
        }
    }
}

// Random messages made of keys (with gaps, repeats, leading zeros and numbers beyond 20), doubled and lone percent
// signs and directives, against random arguments.
TEST(PositionalMessage, RandomMessagesAgreeWithBoostFormat) {
    const std::vector<std::string> pieces{
        "%1%", "%1%", "%2%", "%3%", "%4%", "%9%", "%10%", "%19%", "%20%", "%21%", "%02%", "%%", "%%2%%", "%", "a",
        " ", "1", "2", "0", "%|2$5s|", "%2$-3s", "%s", "\n"};
    std::mt19937 random(20261212);
    std::uniform_int_distribution<std::size_t> length(1, 12);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> arg_length(0, 120);
    int differences = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string message;
        for (std::size_t n = length(random); n > 0; --n) message += pieces[piece(random)];
        const std::vector<std::string> args = numbered_args(arg_length(random));
        const std::size_t limit = round % 2 == 0 ? line_size - 1 : arg_length(random);
        const outcome ours = our_outcome(message, args, limit);
        const outcome theirs = boost_outcome(message, args, limit);
        if (ours != theirs && ++differences <= 10) ADD_FAILURE() << message << ": " << ours << ", Boost " << theirs;
    }
    EXPECT_EQ(differences, 0);
}

zephlog::entry_line compose(std::string_view prefix, const char *message, ...) {
    zephlog::entry_line line;
    std::va_list args;
    va_start(args, message);
    zephlog::compose_line(line, prefix, message, args);
    va_end(args);
    return line;
}

// The entry line as a text with its line table.
std::string shown(const zephlog::entry_line &line) {
    std::string text = line.c_str();
    for (int i = 0; i <= line.line_count; ++i) {
        text += " @" + std::to_string(line.line_starts[static_cast<std::size_t>(i)]);
    }
    return text;
}

// Widths beyond the line are limited inside the formatter; the entry line stays what Boost.Format's full result
// gives once cut, for every alignment, fill and tabulation, arguments shorter and longer than the line, with and
// without line feeds.
TEST(PositionalMessage, WidthsBeyondTheLineGiveTheLinesOfTheFullFormatting) {
    // Each message below follows "%1%%2% ", so that two arguments are fed.
    const std::vector<std::string> directives{
        "%1$5000s", "%|1$-5000s|", "%|2$=5001s|", "%|2$=5000s|", "%|1$_5000s|", "%|2$05000s|", "%|2$05000.3s|",
        "%|2$=05000.3s|", "%|1$ 5000s|", "%|1$+5000.2s|", "%|5000t|x", "%|4000T*|y%2%", "%5000n%1%",
        "%|2$3000c|", "%|2$-2500.9000s|%|2$=2500.9000s|", "%|2$_09999.2s|", "%1$20000s%2$20000s"};
    const std::vector<std::string> prefixes{"", "26/12/11 07:38:26P 00042 ERROR    : ", std::string(983, 'p')};
    for (const std::size_t arg_length : {std::size_t{0}, std::size_t{3}, std::size_t{1500}}) {
        std::vector<std::string> args = numbered_args(arg_length);
        args[1] = "00" + args[1];  // leading fill characters matter to zero padding
        if (arg_length == 3) args[0] += "\nnext";
        for (const std::string &directive : directives) {
            const std::string message = "%1%%2% " + directive;
            const outcome full = boost_outcome(message, args, std::string::npos);
            ASSERT_EQ(full.error, "") << message;
            for (const std::string &prefix : prefixes) {
                EXPECT_EQ(shown(compose(prefix, message.c_str(), args[0].c_str(), args[1].c_str())),
                          shown(compose(prefix, "%s", full.text.c_str())))
                    << message << ", arguments of " << arg_length << ", prefix of " << prefix.size();
            }
        }
    }
}

#ifndef _WIN32
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

// Formatting a gigabyte per directive took seconds and gigabytes inside the call. The child gets far less memory
// than one such directive needs (sanitizers reserve address space, so there only the alarm bounds it).
TEST(PositionalMessage, HugeWidthsCostNoMoreThanTheLine) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!sanitized) {
            const rlimit memory{512u << 20, 512u << 20};
            setrlimit(RLIMIT_AS, &memory);
        }
        alarm(20);
        try {
            const std::string text = write_va(line_size - 1, "%1% %1$999999999s %|1$=999999999.5s|%|999999999t|", "x");
            _exit(text == "x " + std::string(line_size - 3, ' ') ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong text, 2: an exception (out of memory)";
}
#endif

}  // namespace
