// File operations that store nothing, for a logging call that is all composition: the benchmark's composition
// figure, the allocation count and the threads tests. The file looks like a full log to the writer.
#pragma once

#include "platform/locked_file.h"
#include "store/format.h"
#include "store/writer.h"

#include <cstddef>

namespace zephlog::test {

inline platform::cc_file *open_nothing(const char *, const char *, int, int, int) {
    static char somewhere;
    return reinterpret_cast<platform::cc_file *>(&somewhere);
}
inline long seek_nothing(platform::cc_file *, long, int) { return 0; }
inline long tell_full(platform::cc_file *) { return static_cast<long>(store::full_file_size); }
inline std::size_t read_nothing(void *, std::size_t, std::size_t, platform::cc_file *) { return 0; }
inline std::size_t write_nothing(const void *, std::size_t, std::size_t count, platform::cc_file *) { return count; }
inline int close_nothing(platform::cc_file *) { return 0; }

inline constexpr platform::locked_file_ops no_file_ops{open_nothing, seek_nothing,  tell_full,
                                                       read_nothing, write_nothing, close_nothing};
inline const store::log_destination nowhere{&no_file_ops, "unused"};

}  // namespace zephlog::test
