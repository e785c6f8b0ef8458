// The AWG module's ELF upload over loopback TCP: a 16 MiB image sent the way the module
// sends it, as one vector set of 32-bit elements through the session (blocks of 1 KiB,
// each acknowledged by the server), beside two plain references in the same run:
//  - BM_PlainImageWrite: the image's bytes written with plain socket calls to a receiver
//    on a thread of this program that reads them and answers with one byte: the floor
//    of moving 16 MiB through the loopback.
//  - BM_PlainVectorBlocks: the same blocks, encoded beforehand byte for byte as the
//    session encodes them, written with plain socket calls to the replay server
//    (tests/replay), which acknowledges each; the acknowledgements are read as they come.
//  - BM_SessionSetVector: the library's session against the same replay server.
//  - BM_SessionUploadStep: what the module does with the image between the file and the
//    device's progress: the image file read, its checksum, then the vector set.
// Rates are bytes of the image per second; "x_plain" is the time against the plain
// image write.
#include "AwgElfUpload.h"
#include "CoreServer.h"
#include "FrameHeader.h"
#include "MessageCodes.h"
#include "PayloadEncoding.h"
#include "PlainClient.h"
#include "QMEvent.h"
#include "ReplayServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using quelmar::MessageCode;
using quelmar::replay::PlainClient;
using quelmar::replay::ReplayServer;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kImageBytes = std::size_t{16} << 20;
/// Bytes of elements per block, as the session cuts a vector.
constexpr std::size_t kBlockBytes = 1024;
const std::string kElfPath = "/dev1234/awgs/0/elf/data";

/// The plain image write's seconds per upload, kept for the counters of the benchmarks
/// registered after it (0 while it has not run).
double gPlainImageSeconds = 0;

/// An image of the right size whose bytes vary as a compiled program's do.
const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> made(kImageBytes);
    uint32_t state = 0x12345678u;
    for (uint8_t& byte : made) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(state >> 24);
    }
    return made;
  }();
  return bytes;
}

ReplayServer& replayServer() {
  static ReplayServer server;
  return server;
}

[[noreturn]] void socketFailure(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int loopbackSocket() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) socketFailure("socket");
  return s;
}

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

/// Test equipment for the plain floor: accepts one connection on 127.0.0.1, reads
/// kImageBytes at a time and answers each image with one byte, until the client closes.
class ImageReceiver {
 public:
  ImageReceiver() : m_listener(loopbackSocket()) {
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (::bind(m_listener, raw, sizeof address) != 0 || ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, raw, &length) != 0) {
      ::close(m_listener);
      socketFailure("listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ImageReceiver(const ImageReceiver&) = delete;
  ImageReceiver& operator=(const ImageReceiver&) = delete;
  /// Call after the client has closed its connection.
  ~ImageReceiver() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
  }
  uint16_t port() const { return m_port; }

 private:
  void serve() noexcept {
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::vector<uint8_t> buffer(std::size_t{1} << 20);
    std::size_t got = 0;
    while (true) {
      const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      while (got >= kImageBytes) {
        got -= kImageBytes;
        const uint8_t ack = 1;
        if (::send(client, &ack, 1, MSG_NOSIGNAL) != 1) break;
      }
    }
    ::close(client);
  }

  int m_listener;
  uint16_t m_port = 0;
  std::thread m_thread;
};

/// The vector's blocks as the session encodes them: the path, the vector's element
/// count, the block's offset and count, the element type, then the elements.
std::vector<uint8_t> encodedBlocks(const std::vector<uint8_t>& bytes, std::size_t& blocks) {
  constexpr std::size_t kElement = 4;
  const uint64_t total = bytes.size() / kElement;
  std::vector<uint8_t> frames;
  frames.reserve(bytes.size() + (bytes.size() / kBlockBytes + 1) * 64);
  blocks = 0;
  for (uint64_t offset = 0; offset < total; offset += kBlockBytes / kElement) {
    const uint64_t count = std::min<uint64_t>(kBlockBytes / kElement, total - offset);
    std::vector<uint8_t> value;
    quelmar::appendLE<uint64_t>(value, total);
    quelmar::appendLE<uint64_t>(value, offset);
    quelmar::appendLE<uint32_t>(value, static_cast<uint32_t>(count));
    quelmar::appendLE<uint8_t>(value, static_cast<uint8_t>(quelmar::QM_VECTOR_UINT32));
    const uint8_t* first = bytes.data() + offset * kElement;
    value.insert(value.end(), first, first + count * kElement);
    const std::vector<uint8_t> frame = quelmar::replay::requestFrame(MessageCode::VectorChunk, 1, kElfPath, value);
    frames.insert(frames.end(), frame.begin(), frame.end());
    ++blocks;
  }
  return frames;
}

void reportUpload(benchmark::State& state, SteadyClock::time_point start, double* keep) {
  const double perUpload = std::chrono::duration<double>(SteadyClock::now() - start).count() /
                           static_cast<double>(state.iterations());
  if (keep != nullptr) *keep = perUpload;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
  if (keep == nullptr && gPlainImageSeconds > 0) state.counters["x_plain"] = perUpload / gPlainImageSeconds;
}

void BM_PlainImageWrite(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = image();
  ImageReceiver receiver;
  const int s = loopbackSocket();
  const sockaddr_in address = loopbackAddress(receiver.port());
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    socketFailure("connect");
  }
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) socketFailure("send");
      sent += static_cast<std::size_t>(n);
    }
    uint8_t ack = 0;
    if (::recv(s, &ack, 1, MSG_WAITALL) != 1) socketFailure("receive");
  }
  reportUpload(state, start, &gPlainImageSeconds);
  ::close(s);
}

void BM_PlainVectorBlocks(benchmark::State& state) {
  std::size_t blocks = 0;
  const std::vector<uint8_t> frames = encodedBlocks(image(), blocks);
  PlainClient client(replayServer().port());
  const auto start = SteadyClock::now();
  for (auto _ : state) client.sendCounting(frames, MessageCode::VectorAck, blocks);
  reportUpload(state, start, nullptr);
  state.counters["blocks"] = static_cast<double>(blocks);
}

void BM_SessionSetVector(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = image();
  quelmar::CoreServer session;
  session.open("127.0.0.1", replayServer().port(), quelmar::QM_API_V6);
  const auto start = SteadyClock::now();
  for (auto _ : state) session.setVector(kElfPath, bytes.data(), quelmar::QM_VECTOR_UINT32, bytes.size() / 4);
  reportUpload(state, start, nullptr);
}

/// The image file the module would read: written once, removed at exit.
const std::string& imageFile() {
  struct File {
    File() {
      char pattern[] = "/tmp/qm-elfbench-XXXXXX";
      const int fd = ::mkstemp(pattern);
      if (fd < 0) socketFailure("mkstemp");
      ::close(fd);
      path = pattern;
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(image().data()), static_cast<std::streamsize>(image().size()));
    }
    ~File() { std::remove(path.c_str()); }
    std::string path;
  };
  static const File file;
  return file.path;
}

void BM_SessionUploadStep(benchmark::State& state) {
  const std::string& path = imageFile();
  quelmar::CoreServer session;
  session.open("127.0.0.1", replayServer().port(), quelmar::QM_API_V6);
  uint16_t crc = 0;
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes(kImageBytes);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(file.gcount()) != bytes.size()) {
      state.SkipWithError("the image file could not be read back");
      break;
    }
    crc = quelmar::impl::awg_upload::crc16(0xFFFF, bytes.data(), bytes.size());
    session.setVector(kElfPath, bytes.data(), quelmar::QM_VECTOR_UINT32, bytes.size() / 4);
  }
  benchmark::DoNotOptimize(crc);
  reportUpload(state, start, nullptr);
}

/// The checksum alone, beside a plain sum over the same bytes.
void BM_ImageChecksum(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = image();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quelmar::impl::awg_upload::crc16(0xFFFF, bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
}

void BM_PlainByteSum(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = image();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const uint8_t b : bytes) sum += b;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageBytes));
}

}  // namespace

// The plain image write is registered first: the others are measured against it.
BENCHMARK(BM_PlainImageWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainVectorBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionSetVector)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionUploadStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainByteSum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();
