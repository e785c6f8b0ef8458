#pragma once
// Error values that mean "the peer is gone" rather than "the socket broke": both
// buffers end their transfer quietly on them.
#include <boost/asio/error.hpp>

#include <cstdint>

namespace quelmar {

constexpr int64_t kEndOfStream = boost::asio::error::eof;
/// EREMOTEIO, reported by some stacks for a peer that reset mid-transfer.
constexpr int64_t kRemoteIOError = 121;

}  // namespace quelmar
