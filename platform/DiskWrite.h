#pragma once

#include <cstdint>

// Writes to a file descriptor the way WriteFile writes to a disk file: all of it, or a failure
// that reports how much did get written (a full disk stops part-way).
namespace DiskWrite {

bool writeAll(int fd, const char *data, std::uint32_t length, std::uint32_t *written);

}
