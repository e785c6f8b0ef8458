#pragma once
// The metadata record that every chunk carries and that modules, savers and
// converters read and write.
#include "NodeTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quelmar {

/// Chunk metadata. Shared between holders (a chunk and, after a hand-over, another
/// chunk or a caller), so clearing a chunk replaces its header instead of changing it.
struct ChunkHeader {
  using Ptr_t = std::shared_ptr<ChunkHeader>;

  /// Bits of `flags`. Finished: a chunk without it is the one removeUnfinishedChunks drops.
  static constexpr uint32_t kFlagFinished = 0x1;
  /// The chunk has a header of its own; only then does the Python conversion export the
  /// header's fields, and the sweeper gives a chunk without it a fresh header.
  static constexpr uint32_t kFlagOwnHeader = 0x8;
  /// A module's result chunk: timestamped results and published advisor waves carry it.
  /// No part of the client reads it; it reaches saved files with the rest of `flags`.
  static constexpr uint32_t kFlagResult = 0x10;
  /// A result header made for a timestamp; read by no part of the client either.
  static constexpr uint32_t kFlagTimestamped = 0x20;
  /// What makeTimestampedChunkHeader starts a header with: the three above, unfinished.
  static constexpr uint32_t kFlagsTimestampedResult = kFlagOwnHeader | kFlagResult | kFlagTimestamped;
  /// Bits the data acquisition module's grid output sets, describing the grid chunk.
  static constexpr uint32_t kFlagGridSpectrum = 0x40;
  static constexpr uint32_t kFlagGridSpectrumEnable = 0x80;
  static constexpr uint32_t kFlagGridOverlapped = 0x100;
  static constexpr uint32_t kFlagGridRowComplete = 0x200;
  static constexpr uint32_t kFlagGridOnGrid = 0x400;
  static constexpr uint32_t kFlagGridRowRepetition = 0x800;
  static constexpr uint32_t kFlagGridHeld = 0x1000;
  /// Bits of `status`: selected for copying, colour kept and name kept on a header change.
  static constexpr uint32_t kStatusSelected = 0x1;
  static constexpr uint32_t kStatusKeepColor = 0x2;
  static constexpr uint32_t kStatusKeepName = 0x4;

  ChunkHeader() = default;
  ChunkHeader(const ChunkHeader&) = default;
  ChunkHeader& operator=(const ChunkHeader&) = default;
  virtual ~ChunkHeader();
  /// A new header with every field copied.
  virtual Ptr_t clone() const;

  uint64_t systemtime = 0;
  tickType createdtimestamp = 0;  // identity of the chunk for annotations and removal
  tickType changedtimestamp = 0;
  uint32_t flags = 0;
  uint32_t moduleflags = 0;
  uint64_t chunksizebytes = 0;
  std::string name;
  uint32_t status = 0;
  uint32_t groupindex = 0;
  uint32_t color = 0;
  uint32_t activerow = 0;
  uint64_t triggernumber = 0;
  uint32_t gridrows = 0;
  uint32_t gridcols = 0;
  uint32_t gridreserved = 0;  // copied, never read or exported
  uint32_t gridmode = 0;
  uint32_t gridoperation = 0;
  uint32_t griddirection = 0;
  uint32_t gridrepetitions = 0;
  double gridcoldelta = 0.0;
  double gridcoloffset = 0.0;
  double gridrowdelta = 0.0;
  double gridrowoffset = 0.0;
  double bandwidth = 0.0;
  double center = 0.0;
  double nenbw = 0.0;
};

/// A new header with every number zero and an empty name.
ChunkHeader::Ptr_t makeChunkHeader();

/// Field-by-field equality (used by copies that must match their source).
bool operator==(const ChunkHeader& a, const ChunkHeader& b);
inline bool operator!=(const ChunkHeader& a, const ChunkHeader& b) { return !(a == b); }

}  // namespace quelmar
