#pragma once

#include <cstdint>

// Writes to a file descriptor the way WriteFile writes to a disk file: all of it, or a failure
// that reports how much did get written (a full disk stops part-way).
namespace DiskWrite {

bool writeAll(int fd, const char *data, std::uint32_t length, std::uint32_t *written);

// Makes the names in a folder durable. 'folderFd' may be an O_PATH descriptor (fsync needs a
// readable one, so the folder is opened again through it). Answers 0 or the errno.
int syncFolder(int folderFd);

}
