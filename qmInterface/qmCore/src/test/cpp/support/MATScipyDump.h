#pragma once
// scipy.io.loadmat as the independent reader of the MAT files the library writes: every
// variable and everything inside it as one line of path, class (as MATLAB would load
// it: mat_dtype), shape and values; texts as the hex of their UTF-8 bytes, characters
// read as UTF-16 code units (as MATLAB takes them). mat_dtype drops imaginary parts, so
// complex values come from a second, plain load.
#include "PythonOracle.h"

#include <sstream>
#include <string>
#include <vector>

namespace quelmar {
namespace test {

struct ScipyDump {
  std::vector<std::string> lines;
  std::string output;  ///< everything the script printed, for failure messages
  int status = -1;
};

inline ScipyDump scipyDumpMat(const std::string& path) {
  const std::string script =
      "import numpy as np, scipy.io, warnings\n"
      "warnings.filterwarnings('ignore', message='Casting complex values to real')\n"
      "path = " + pyString(path) + "\n"
      "m = scipy.io.loadmat(path, mat_dtype=True, uint16_codec='utf-16-le')\n"
      "raw = scipy.io.loadmat(path, uint16_codec='utf-16-le')\n"
      "def desc(v, r, path):\n"
      "    if v.dtype.names:\n"
      "        print(path, 'struct', v.shape, ','.join(v.dtype.names))\n"
      "        for idx in np.ndindex(v.shape):\n"
      "            for n in v.dtype.names:\n"
      "                desc(v[idx][n], r[idx][n], path + str(list(idx)) + '.' + n)\n"
      "    elif v.dtype == object:\n"
      "        print(path, 'cell', v.shape)\n"
      "        for idx in np.ndindex(v.shape):\n"
      "            desc(v[idx], r[idx], path + '{' + str(list(idx)) + '}')\n"
      "    elif v.dtype.kind == 'U':\n"
      "        print(path, 'char', v.shape, [s.encode().hex() for s in v.tolist()])\n"
      "    else:\n"
      "        if np.iscomplexobj(r):\n"
      "            v = r\n"
      "        print(path, v.dtype, v.shape, v.tolist())\n"
      "for k in sorted(m):\n"
      "    if k.startswith('__') and k != '__function_workspace__':\n"
      "        continue\n"
      "    desc(m[k], raw[k], k)\n";
  ScipyDump dump;
  const auto result = runPython(script);
  dump.output = result.first;
  dump.status = result.second;
  std::istringstream input(result.first);
  for (std::string line; std::getline(input, line);) dump.lines.push_back(line);
  return dump;
}

}  // namespace test
}  // namespace quelmar
