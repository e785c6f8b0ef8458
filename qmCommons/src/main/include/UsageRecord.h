#pragma once
// The vocabulary of the usage records the client session writes to the server's usage
// node: usage (feature) names and action names by id. Any thread.
#include <cstdint>
#include <string>

namespace quelmar {

/// Usage name of an id 0..40; "" for an unknown id.
std::string usageName(int32_t usageId);
/// Action name of an id (0 is "open"); "" for an unknown id.
std::string usageActionName(int32_t actionId);

/// Indented JSON text {first: {second: {usage name: action name}}}. An unknown usage
/// id is logged at error severity and named "unknown". The two levels stay single
/// members even when their texts hold dots.
std::string usageRecord(const std::string& clientKind, const std::string& sessionName, int32_t usageId,
                        int32_t actionId);

/// The same record under the server connection's name: device, then client kind.
std::string makeUsageRecord(const std::string& device, const std::string& clientKind, int32_t featureId,
                            int32_t actionId);

}  // namespace quelmar
