#pragma once
// Writing the settings of one device element of a settings file back to a device.
#include <boost/property_tree/ptree_fwd.hpp>

#include <set>
#include <string>

namespace quelmar {

class CoreConnection;

/// Compares the device with the element (differences are warnings), switches off the
/// device's enables that could act on half-written settings, writes every settings
/// node the element holds in the order the server lists them, and waits until the
/// server has processed all writes. deviceId is lower case. Elements that cannot be
/// converted are logged as errors and skipped; rejected writes of numbers and vectors
/// are warnings. An element without "options" or "nodes", a failing complex write and
/// every failure of the listing, the switch-off pass or a synchronisation propagate.
void applyDeviceSettings(CoreConnection& connection, const boost::property_tree::ptree& element,
                         const std::string& deviceId);

/// The expression (matched whole, case-insensitively) of the nodes switched off before
/// the write pass, for a device type and its installed options.
std::string enableExpression(const std::string& deviceType, const std::set<std::string>& options);

}  // namespace quelmar
