/*
 * Base node behaviour: by default a node reports no data, and typed pushes and event appends throw
 * QMException. Names are stored through lowerCasePath, and the origin check compares names without
 * regard to case. copySettingsFrom copies the time base, chunked-output and equisampled settings,
 * which qmNodeNone uses when it builds empty copies. The free functions throw QMAPIException when
 * a last chunk is missing or a signal index is illegal.
 */
#include "qmNode.h"

#include "PathLevels.h"
#include "QMException.h"

#include <cctype>
#include <limits>

namespace quelmar {

qmNode::qmNode(bool timestamped) : m_timestamped(timestamped ? 1 : 0) {}

qmNode::~qmNode() = default;

// With no samples of its own, the base reports itself empty and every chunk empty.
bool qmNode::empty() const { return true; }
bool qmNode::allChunksEmpty() const { return true; }

// The base accepts no typed samples: every push_back overload throws, whatever the value.
void qmNode::push_back(unsigned char /*value*/) { QM_THROW(QMException("Illegal mixing of types.")); }
void qmNode::push_back(double /*value*/) { QM_THROW(QMException("Illegal mixing of types.")); }
void qmNode::push_back(int64_t /*value*/) { QM_THROW(QMException("Illegal mixing of types.")); }
void qmNode::push_back(uint64_t /*value*/) { QM_THROW(QMException("Illegal mixing of types.")); }

void qmNode::appendData(const QMEvent& /*event*/) { QM_THROW(QMException("Cannot assign data to qmNode.")); }

// NaN means there is no last value; test it with isnan, because NaN compares unequal even to
// itself.
double qmNode::getLastValue() const { return std::numeric_limits<double>::quiet_NaN(); }

// The chunk and sample-loss settings do nothing here, and alignToTimestamp reports success without
// moving start.
void qmNode::setChunkCount(std::size_t /*count*/) {}
bool qmNode::alignToTimestamp(tickType& /*start*/) { return true; }
void qmNode::setThrowOnSampleLoss(bool /*value*/) {}
void qmNode::setDetectSampleLoss(bool /*value*/) {}
void qmNode::setFillHoles(bool /*value*/) {}

void qmNode::setName(const std::string& name) { m_name = lowerCasePath(name); }

// A null pointer becomes an empty name rather than building std::string from null, which is
// undefined.
void qmNode::setName(const char* name) { setName(std::string(name == nullptr ? "" : name)); }

// An unnamed node accepts any origin. Otherwise the origin must equal the name ignoring case:
// "/DEV1/DEMODS" matches "/dev1/demods". A different length skips the comparison and throws.
void qmNode::checkAppendOrigin(const std::string& origin) const {
  if (m_name.empty()) {
    return;
  }
  if (origin.size() == m_name.size()) {
    bool same = true;
    for (std::size_t i = 0; i < origin.size() && same; ++i) {
      // Each char is cast to unsigned char before toupper, since a negative value is undefined for
      // it.
      same = std::toupper(static_cast<unsigned char>(origin[i])) == std::toupper(static_cast<unsigned char>(m_name[i]));
    }
    if (same) {
      return;
    }
  }
  if (origin.empty()) {
    QM_THROW(QMException("Attempting to append data to node '" + m_name + "' from unspecified origin."));
  }
  QM_THROW(QMException("Attempting to append data from node `" + origin + "' to node '" + m_name + "'."));
}

// Only these three settings are copied; the name and the timestamped flag stay as constructed.
void qmNode::copySettingsFrom(const qmNode& other) {
  m_timeBase = other.m_timeBase;
  m_chunkedOutput = other.m_chunkedOutput;
  m_equisampled = other.m_equisampled;
}

void throwLastDataChunkNotFound() { QM_THROW(QMAPIException("Accessing last data chunk on empty data.")); }

void throwExceptionIllegalIndex(std::size_t index) {
  QM_THROW(QMAPIException("Illegal signal index " + std::to_string(index) + "."));
}

}  // namespace quelmar
