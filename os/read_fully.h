// Reads of a whole piece of a file, for readers that want every byte they
// ask for: File::read_at() may return fewer before the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "io/status.h"
#include "os/file.h"

namespace os {

// Reads `n` bytes at byte `offset` into `buf`, calling read_at() until
// they are all read, it fails or the file ends. Sets `*got` to the number
// read: less than `n` only where the file ends first.
io::Status read_fully(File& file, std::uint64_t offset, char* buf,
                      std::size_t n, std::size_t* got);

// Reads [from, to) of `file` a piece of at most `piece` bytes at a time,
// handing each to `take`; `*whole` false if the file ends first.
io::Status read_each(File& file, std::uint64_t from, std::uint64_t to,
                     std::size_t piece,
                     const std::function<void(std::string_view)>& take,
                     bool* whole);

}  // namespace os
