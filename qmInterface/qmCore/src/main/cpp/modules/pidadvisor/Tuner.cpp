#include "Tuner.h"

#include "CoreConnection.h"
#include "ModuleHelpers.h"

#include "QMEvent.h"
#include "QMException.h"
#include "QMLog.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quelmar {

namespace tuner_detail {

constexpr const char* kErrorStreamPath = "/$device$/pids/$pid$/stream/error";
constexpr const char* kStreamRatePath = "/$device$/pids/$pid$/stream/rate";
constexpr double kStreamRate = 220000.0;
constexpr uint32_t kPollTimeoutMs = 200;
// Sample counts come from a product of doubles; beyond 2^53 they are no longer exact,
// and no averaging time would wait that long.
constexpr double kMaxSampleCount = 9007199254740992.0;

constexpr TunerGainNode kGainNodes[] = {
    {1, "/$device$/pids/$pid$/p", " P = "},
    {2, "/$device$/pids/$pid$/i", " I = "},
    {4, "/$device$/pids/$pid$/d", " D = "},
    {8, "/$device$/pids/$pid$/dlimittimeconstant", " D Limit TC = "},
};

/// averageTime x rate as a sample count; not-a-number and negative products give 0.
uint64_t sampleCount(double averageTime, double rate) {
  const double count = averageTime * rate;
  if (!(count >= 1.0)) return 0;
  return static_cast<uint64_t>(std::min(count, kMaxSampleCount));
}

}  // namespace tuner_detail

/// Holds the error-stream subscription for a tuner and its copies; the last owner
/// unsubscribes, so a copy handed to the minimiser does not end it twice.
struct Tuner::Subscription {
  Subscription(CoreConnection& connection, std::string path) : connection(connection), path(std::move(path)) {
    connection.subscribe(this->path);
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() {
    try {
      connection.unsubscribe(path);
    } catch (const QMException&) {
      QM_LOG(logging::warning) << "Could not unsubscribe PID stream.";
    } catch (...) {
      QM_LOG(logging::warning) << "Could not unsubscribe PID stream.";
    }
  }

  CoreConnection& connection;
  const std::string path;
};

std::vector<TunerGainNode> tunerGainNodes(int64_t mode) {
  std::vector<TunerGainNode> nodes;
  for (const TunerGainNode& node : tuner_detail::kGainNodes) {
    if (mode & node.bit) nodes.push_back(node);
  }
  return nodes;
}

Tuner::Tuner(CoreConnection& connection, const std::string& device, uint64_t pidIndex, const DeviceParams& deviceParams,
             const PidAdvisorSettings& settings, const std::atomic<bool>* interruptFlag)
    : m_connection(&connection),
      m_device(device),
      m_pidIndex(pidIndex),
      m_deviceParams(deviceParams),
      m_settings(settings),
      m_interruptFlag(interruptFlag),
      m_pollEvent(makeEmptyEvent()) {
  setTemplateVariable(m_pathVariables, "device", m_device);
  setTemplateVariable(m_pathVariables, "pid", std::to_string(m_pidIndex));
  m_subscription = std::make_shared<Subscription>(
      connection, substitutePlaceholders(m_pathVariables, tuner_detail::kErrorStreamPath));
  // Should the rate write fail, the subscription member ends the subscription again.
  connection.setDouble(substitutePlaceholders(m_pathVariables, tuner_detail::kStreamRatePath),
                       tuner_detail::kStreamRate);
}

Tuner::~Tuner() = default;

std::vector<double> Tuner::startPoint() {
  std::vector<double> start;
  for (const TunerGainNode& node : tunerGainNodes(m_settings.tunerMode)) {
    start.push_back(m_connection->getDouble(substitutePlaceholders(m_pathVariables, node.pathTemplate)));
  }
  return start;
}

double Tuner::operator()(const std::vector<double>& x) {
  std::ostringstream written;
  std::size_t k = 0;
  for (const TunerGainNode& node : tunerGainNodes(m_settings.tunerMode)) {
    const double value = x.at(k++);
    m_connection->setDouble(substitutePlaceholders(m_pathVariables, node.pathTemplate), value);
    written << node.label << value;
  }
  QM_LOG(logging::debug) << written.str();
  // The gains must act before the error is measured.
  m_connection->sync();

  const double rate = m_connection->getDouble(substitutePlaceholders(m_pathVariables, tuner_detail::kStreamRatePath));
  const uint64_t wanted = tuner_detail::sampleCount(m_settings.tunerAverageTime, rate);
  const std::string streamPath = substitutePlaceholders(m_pathVariables, tuner_detail::kErrorStreamPath);
  ErrorStatistics stats;
  while (stats.taken < wanted) {
    if (m_interruptFlag != nullptr && m_interruptFlag->load(std::memory_order_relaxed)) {
      QM_THROW(QMInterruptException());
    }
    m_connection->pollRawEvent(*m_pollEvent, tuner_detail::kPollTimeoutMs);
    takeErrorSamples(*m_pollEvent, streamPath, wanted - stats.taken, stats);
  }
  return stats.cost();
}

}  // namespace quelmar
