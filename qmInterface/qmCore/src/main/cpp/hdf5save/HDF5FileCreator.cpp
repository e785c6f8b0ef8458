/*
 * Carries one save's HDF5 files from first open to commit. openHDF5File writes a file new to the
 * series under a reserved temporary name listed in m_staged, and opens an existing file in place,
 * listed in m_grown. commitFiles closes the open file, checks that every listed file reopens, and
 * only then renames the temporaries onto their targets; the destructor unlinks any temporaries
 * still listed. The hdf5filecreator helpers build the fixed compound types of the chunk and
 * sweeper headers, whose offsets must match the records that writeChunkHeaderRecord and
 * writeSweeperHeader fill. Root attributes are gathered at construction and written only where
 * missing.
 */
#include "HDF5FileCreator.h"

#include "CoreSweeperWave.h"
#include "HDF5Attributes.h"
#include "HDF5DataSet.h"
#include "HDF5Exception.h"
#include "HDF5FieldLayout.h"
#include "HDF5Links.h"
#include "HDF5Types.h"
#include "FileWriter.h"
#include "QMException.h"

#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

namespace quelmar {

namespace hdf5filecreator {
// The 32-byte buffer holds the 20 digits of any uint64 plus the short patterns used here.
// "_%03llu" pads to three digits, so 7 gives "_007" and 1234 stays "_1234"; the cast matches %llu.
std::string formatCounter(const char* format, uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), format, static_cast<unsigned long long>(value));
  return buffer;
}

std::string cStringToString(const char* text) {
  std::ostringstream stream;
  stream << text;
  return stream.str();
}

// The C library builds its time-zone state on the process's first local-time conversion,
// and HDF5's file open (through ctime) frees and rebuilds part of it on every call while
// TZ is unset: both under a lock of the C library's own, which the thread checker cannot
// see. Building it at load time, before any save thread exists, orders that first build
// before every later one, so a save's first date and another save's open no longer look
// like a race.
[[maybe_unused]] const bool kTimeZoneBuiltAtLoad = (tzset(), true);

// asctime's form ("Mon Dec 14 08:23:11 2026"), taken once per save so every file of a
// series carries the same date; the _r forms keep concurrent saves apart.
std::string creationDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // 64 bytes is more than the 26 that asctime_r needs.
  char buffer[64] = {};
  std::string date = cStringToString(asctime_r(&local, buffer));
  // asctime_r ends its text with a newline, which the loop drops so that the attribute holds the
  // date alone.
  std::string cleaned;
  for (const char c : date)
    if (c != '\n') cleaned += c;
  return cleaned;
}

// Copies the value's bytes into the byte record with memcpy, so no aligned or typed access is
// needed; the caller keeps offset + sizeof(value) within the record.
template <class V>
void put(unsigned char* record, std::size_t offset, const V& value) {
  std::memcpy(record + offset, &value, sizeof(value));
}

HDF5Type native(HDF5NativeKind kind) { return hdf5NativeType(kind); }

// The 192-byte compound that writeChunkHeaderRecord fills. Every offset and kind here must match
// the put at that offset there, or the file holds other bytes than the member names.
HDF5Type makeChunkHeaderType() {
  HDF5Type type = hdf5CompoundType(192);
  const struct {
    const char* name;
    std::size_t offset;
    HDF5NativeKind kind;
  } members[] = {
      {"activerow", 0, HDF5NativeKind::UInt32},         {"bandwidth", 8, HDF5NativeKind::Double},
      {"center", 24, HDF5NativeKind::Double},           {"changedtimestamp", 32, HDF5NativeKind::UInt64},
      {"chunksizebytes", 40, HDF5NativeKind::UInt64},   {"color", 48, HDF5NativeKind::UInt32},
      {"createdtimestamp", 56, HDF5NativeKind::UInt64}, {"dataloss", 64, HDF5NativeKind::Char},
      {"flags", 68, HDF5NativeKind::UInt32},            {"gridcoldelta", 72, HDF5NativeKind::Double},
      {"gridcoloffset", 80, HDF5NativeKind::Double},    {"gridcols", 88, HDF5NativeKind::UInt32},
      {"griddirection", 92, HDF5NativeKind::UInt32},    {"gridmode", 96, HDF5NativeKind::UInt32},
      {"gridoperation", 100, HDF5NativeKind::UInt32},   {"gridrepetitions", 104, HDF5NativeKind::UInt32},
      {"gridrowdelta", 112, HDF5NativeKind::Double},    {"gridrowoffset", 120, HDF5NativeKind::Double},
      {"gridrows", 128, HDF5NativeKind::UInt32},        {"groupindex", 132, HDF5NativeKind::UInt32},
      {"moduleflags", 136, HDF5NativeKind::UInt32},
  };
  for (const auto& member : members) hdf5InsertMember(type, member.name, member.offset, native(member.kind));
  // writeChunkHeaderRecord stores a pointer to the name's text at 144, eight bytes before nenbw.
  hdf5InsertMember(type, "name", 144, hdf5AsciiStringType());
  hdf5InsertMember(type, "nenbw", 152, native(HDF5NativeKind::Double));
  hdf5InsertMember(type, "ratechange", 160, native(HDF5NativeKind::Char));
  hdf5InsertMember(type, "status", 164, native(HDF5NativeKind::UInt32));
  hdf5InsertMember(type, "systemtime", 168, native(HDF5NativeKind::UInt64));
  hdf5InsertMember(type, "trigger", 176, native(HDF5NativeKind::UInt64));
  hdf5InsertMember(type, "triggernumber", 184, native(HDF5NativeKind::UInt64));
  return type;
}

// The 16-byte compound of writeSweeperHeader's record: the uint64 sample count, then four one-byte
// fields at 8 to 11; bytes 12 to 15 carry no member.
HDF5Type makeSweeperHeaderType() {
  HDF5Type type = hdf5CompoundType(16);
  hdf5InsertMember(type, "samplecount", 0, native(HDF5NativeKind::UInt64));
  hdf5InsertMember(type, "flags", 8, native(HDF5NativeKind::Char));
  hdf5InsertMember(type, "sampleformat", 9, native(HDF5NativeKind::Char));
  hdf5InsertMember(type, "sweepmode", 10, native(HDF5NativeKind::Char));
  hdf5InsertMember(type, "bandwidthmode", 11, native(HDF5NativeKind::Char));
  return type;
}

void writeOneRecord(const HDF5File& file, const std::string& path, const HDF5Type& type, const void* record) {
  // A one-element fixed set written with the same type it was created with; the callers check the
  // link first and return if it is there.
  HDF5DataSet set = HDF5DataSet::createFixed(file, path, type, {1});
  set.writeRaw(type, record, 1);
}
}  // namespace hdf5filecreator

std::string subdirectoryName(const std::string& name, uint64_t index) {
  // Example: index 2 gives the cleaned name followed by "_002"; indices of four or more digits
  // appear in full.
  return cleanSaveName(name) + hdf5filecreator::formatCounter("_%03llu", index);
}

bool chunkHasHeader(const ChunkHeader::Ptr_t& header) {
  // Collects the header's values into a name-to-values table and tests the first created time
  // stamp. A header whose stamp is 0 counts as having none, so collectChunkCreatedTimestamps
  // stores 0 for it either way.
  std::map<std::string, std::vector<uint64_t>> table;
  collectChunkHeaderValues(header, table);
  return table.at("createdtimestamp").front() != 0;
}

HDF5FileCreator::HDF5FileCreator(const std::string& directory, const std::string& saveName, uint64_t saveIndex,
                                 const std::string& fileName, uint64_t fileCounter, int autosave,
                                 const std::string& moduleName, const std::string& deviceType)
    : SaveFileBase(std::string(), directory, saveName, "h5"),
      m_directory(directory),
      m_saveName(saveName),
      m_saveIndex(saveIndex),
      m_fileName(fileName),
      m_fileCounter(fileCounter) {
  // Any nonzero autosave sets the overwrite flag, under which writeColumnDataSets replaces a fixed
  // set that exists already instead of failing.
  setOverwrite(autosave != 0);
  m_rootAttributes["module"] = moduleName;
  m_rootAttributes["devicetype"] = deviceType;
  m_rootAttributes["author"] = "file created by Solvane, Quelmar";
  // Taken here, once per creator, so every file it writes root attributes to gets the same date.
  m_rootAttributes["file creation date"] = hdf5filecreator::creationDate();
  m_rootAttributes["Solvane Release"] = "19.05";
  m_rootAttributes["Solvane Version"] = "19.05.64471";
  m_rootAttributes["Solvane HDF5 Version"] = "1.0";
}

HDF5FileCreator::~HDF5FileCreator() {
  // Not committed: the save failed, and none of its new files may stay, whole or part.
  try {
    if (m_file.isOpen()) m_file.close();
  } catch (...) {
  }
  for (const auto& staged : m_staged) ::unlink(staged.second.c_str());
}

std::string HDF5FileCreator::currentFilePath() const {
  // Example: directory "/d", save index 2 and file counter 12 give "/d/<cleaned save
  // name>_002/<cleaned file name>_00012.h5", the target name, not the temporary.
  return m_directory + "/" + subdirectoryName(m_saveName, m_saveIndex) + "/" + cleanSaveName(m_fileName) +
         hdf5filecreator::formatCounter("_%05llu.h5", m_fileCounter);
}

std::string HDF5FileCreator::writtenPath(const std::string& path) const {
  // A staged target maps to its temporary; any other path, a grown file included, is written under
  // its own name.
  const auto staged = m_staged.find(path);
  return staged == m_staged.end() ? path : staged->second;
}

bool HDF5FileCreator::fileExists(const std::string& path) const {
  // A staged target counts as existing though only its temporary is on disk, so later passes of
  // the same save see the file as made.
  return m_staged.count(path) != 0 || boost::filesystem::exists(boost::filesystem::status(path));
}

uint64_t HDF5FileCreator::fileSize(const std::string& path) const {
  // For a staged target this measures the temporary, the bytes written so far; boost throws for a
  // missing file.
  return boost::filesystem::file_size(writtenPath(path));
}

void HDF5FileCreator::openHDF5File() {
  const std::string target = currentFilePath();
  std::string written = writtenPath(target);
  bool staging = false;
  // Only a target neither staged nor on disk is new and gets a temporary reserved beside it. A
  // staged target reopens its temporary, and an existing file opens in place.
  if (written == target && !boost::filesystem::exists(boost::filesystem::status(target))) {
    written = reserveTemporaryPath(target);
    staging = true;
  }
  HDF5File next;
  // The new file opens before the old one closes, so a failed open leaves m_file as it was, and
  // its reserved temporary is unlinked.
  try {
    next = quelmar::openHDF5File(written, target);
  } catch (...) {
    if (staging) ::unlink(written.c_str());
    throw;
  }
  // Recording waits for a successful open. An existing file enters m_grown once, however often it
  // is reopened; a reopened staged target is already in m_staged.
  if (staging) {
    m_staged[target] = written;
  } else if (written == target && std::find(m_grown.begin(), m_grown.end(), target) == m_grown.end()) {
    m_grown.push_back(target);
  }
  // The old file closes only now, so its close errors throw after next is open and recorded.
  closeOpenFile();
  m_file = std::move(next);
  // Kept so that close errors name the target, not the temporary.
  m_openTarget = target;
}

// Must run before openHDF5File for the same path: afterwards the target is staged or on disk and
// reads as existing.
void HDF5FileCreator::checkFileIsNew() { m_fileWasNew = !fileExists(currentFilePath()); }

void HDF5FileCreator::closeOpenFile() {
  if (!m_file.isOpen()) return;
  int refusedWrite = 0;
  try {
    // close stores an error number for a write the disk refused, which strerror turns into text
    // below.
    m_file.close(&refusedWrite);
  } catch (const std::exception& e) {
    QM_THROW(QMIOException(fileWriteErrorText(m_openTarget, e.what())));
  }
  // A write of the close that the disk refused is told as every writer tells it.
  if (refusedWrite != 0) QM_THROW(QMIOException(fileWriteErrorText(m_openTarget, std::strerror(refusedWrite))));
}

// A second call finds nothing open and nothing listed, and does nothing.
void HDF5FileCreator::releaseFile() { commitFiles(); }

void HDF5FileCreator::commitFiles() {
  closeOpenFile();
  // HDF5 does not always report a write that the disk refused; a file that reopens was
  // written whole: its end is where its own records say.
  const auto check = [](const std::string& written, const std::string& target) {
    if (!hdf5FileOpens(written)) QM_THROW(QMIOException(fileWriteErrorText(target, "the file was not written whole")));
  };
  // Every file is checked before any is renamed, so a failed check leaves all new files under
  // temporary names for the destructor to unlink.
  for (const std::string& grown : m_grown) check(grown, grown);
  // Only files new to the series are staged: none replaces an earlier one, so none needs
  // to be forced to the disk before it takes its name.
  for (const auto& staged : m_staged) check(staged.second, staged.first);
  // Each entry is erased once renamed. After a failed rename, only that target and those after it
  // stay staged; the destructor unlinks their temporaries and leaves the renamed files in place.
  for (auto staged = m_staged.begin(); staged != m_staged.end(); staged = m_staged.erase(staged)) {
    if (std::rename(staged->second.c_str(), staged->first.c_str()) != 0) {
      QM_THROW(QMIOException(fileWriteErrorText(staged->first, std::strerror(errno))));
    }
  }
  // Emptied so a later commit checks these files again only if a new open lists them.
  m_grown.clear();
}

const HDF5File& HDF5FileCreator::file() const {
  if (!m_file.isOpen()) throwHDF5<HDF5FileException>("No HDF5 file is open for " + currentFilePath());
  return m_file;
}

void HDF5FileCreator::writeRootAttributes() {
  const int64_t root = file().id();
  // Attributes go in key order. One already on the file, as in a grown file, keeps its value, so
  // that file keeps the creation date of its first save.
  for (const auto& attribute : m_rootAttributes) {
    if (!hdf5AttributeExists(root, attribute.first))
      hdf5CreateStringAttribute(root, attribute.first, attribute.second);
  }
}

void HDF5FileCreator::writeNodeAttributes(const std::string& groupPath, const std::string& typeName,
                                          double timeBase) {
  // Opened first, so a missing group fails even when typeName is empty.
  const HDF5Group group = hdf5OpenGroup(file(), groupPath);
  if (typeName.empty()) return;
  // Only "nodetype" is checked: once it exists, "timebase" is not written again either, and the
  // first time base stays.
  if (hdf5AttributeExists(group.get(), "nodetype")) return;
  hdf5CreateStringAttribute(group.get(), "nodetype", typeName);
  hdf5CreateDoubleAttribute(group.get(), "timebase", timeBase);
}

void HDF5FileCreator::writeChunkHeaderRecord(const ChunkHeader& header, uint8_t dataloss, uint8_t ratechange,
                                             uint64_t trigger, const std::string& groupPath) {
  using hdf5filecreator::put;
  const std::string path = groupPath + "/chunkheader";
  // A group keeps the first chunk header written to it; later chunks into the same group add none.
  if (hdf5LinkExists(file(), path)) return;
  // Zeroed so that bytes between members go to the file as 0.
  unsigned char record[192] = {};
  put(record, 0, header.activerow);
  put(record, 8, header.bandwidth);
  put(record, 24, header.center);
  put(record, 32, header.changedtimestamp);
  put(record, 40, header.chunksizebytes);
  put(record, 48, header.color);
  put(record, 56, header.createdtimestamp);
  // One byte each, to fit the Char members at 64 and 160.
  put(record, 64, static_cast<char>(dataloss));
  put(record, 68, header.flags);
  put(record, 72, header.gridcoldelta);
  put(record, 80, header.gridcoloffset);
  put(record, 88, header.gridcols);
  put(record, 92, header.griddirection);
  put(record, 96, header.gridmode);
  put(record, 100, header.gridoperation);
  put(record, 104, header.gridrepetitions);
  put(record, 112, header.gridrowdelta);
  put(record, 120, header.gridrowoffset);
  put(record, 128, header.gridrows);
  put(record, 132, header.groupindex);
  put(record, 136, header.moduleflags);
  const char* name = header.name.c_str();  // lives until the write below returns
  put(record, 144, name);
  put(record, 152, header.nenbw);
  put(record, 160, static_cast<char>(ratechange));
  put(record, 164, header.status);
  put(record, 168, header.systemtime);
  // trigger, like dataloss and ratechange, comes from the chunk rather than from the header.
  put(record, 176, trigger);
  put(record, 184, header.triggernumber);
  hdf5filecreator::writeOneRecord(file(), path, hdf5filecreator::makeChunkHeaderType(), record);
}

void HDF5FileCreator::writeSweeperHeader(const CoreSweeperWave& wave, const std::string& groupPath) {
  using hdf5filecreator::put;
  const std::string path = groupPath + "/sweeperheader";
  // As with the chunk header, the first sweeper header of a group stays.
  if (hdf5LinkExists(file(), path)) return;
  unsigned char record[16] = {};
  put(record, 0, wave.samplecount);
  // The four mode fields are narrowed to fit the one-byte Char members at 8 to 11, so only each
  // value's low byte reaches the file.
  put(record, 8, static_cast<char>(wave.flags));
  put(record, 9, static_cast<char>(wave.sampleformat));
  put(record, 10, static_cast<char>(wave.sweepmode));
  put(record, 11, static_cast<char>(wave.bandwidthmode));
  hdf5filecreator::writeOneRecord(file(), path, hdf5filecreator::makeSweeperHeaderType(), record);
}

}  // namespace quelmar
