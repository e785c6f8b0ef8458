#pragma once
// What the client knows about one device id: the data server to open and what
// discovery reported. The Python layer presents each field under its own name as key.
#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

struct CoreDiscoveryProperty {
  uint64_t timestamp = 0;  // never set: always 0
  std::string deviceid;
  std::string devicetype;
  std::string serveraddress;
  uint16_t serverport = 0;
  uint32_t apilevel = 0;  // 1 or 6
  std::string serverversion;
  uint32_t minclientrev = 0;
  bool discoverable = false;  // true exactly when built from a discovery answer
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::vector<std::string> options;
  uint32_t firmwarerev = 0;
  uint32_t minserverrev = 0;
};

}  // namespace quelmar
