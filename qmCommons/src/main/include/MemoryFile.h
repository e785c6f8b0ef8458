#pragma once
// Text memory images for a device processor's program memory: hexadecimal data bytes,
// "@" address directives, "//" and "/* */" comments.
#include <cstdint>
#include <string>

namespace quelmar {

constexpr int32_t kMemoryFileOk = 0;
constexpr int32_t kMemoryFileSyntaxError = 0x800E;
/// A byte beyond the buffer, or a token of 4096 or more characters.
constexpr int32_t kMemoryFileTooLong = 0x8010;
constexpr int32_t kMemoryFileOpenFailed = 0x8011;

/// Zero-fills buffer[0, size), then writes the file's bytes into it. highWater (when
/// given) receives one past the furthest byte written. Returns one of the codes above,
/// never throws; on an error the buffer keeps what was written before. A final token
/// without a trailing separator is still taken. Only a regular file is read, and the open
/// never waits (a FIFO is kMemoryFileOpenFailed at once); openFailure (when given)
/// receives the reason of kMemoryFileOpenFailed ("Is a FIFO, not a regular file").
int32_t readMemoryFile(const std::string& path, uint8_t* buffer, int32_t size, int32_t* highWater = nullptr,
                       std::string* openFailure = nullptr);

/// The same reader under the name the server connection uses.
int32_t readMemFile(const std::string& path, uint8_t* buffer, int32_t size, int32_t* extent = nullptr,
                    std::string* openFailure = nullptr);

}  // namespace quelmar
