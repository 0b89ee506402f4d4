// The rules by which a client profile recognises its clients: patterns tested
// against a request header or against a field of a device description found
// by discovery. Read once from a profile file, then shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/regex_fwd.hpp>

// A substring or a regular expression (Perl syntax, ignoring case); exactly
// one of the two is set in a pattern read from a file.
struct IdentificationPattern {
  std::string substring;
  // Empty when no expression was given.
  std::shared_ptr<const boost::regex> regex;
};

struct ClientIdentificationHeaderMechanism : IdentificationPattern {
  // The request header whose value is tested.
  std::string header;
};

// Device-description fields a pattern can test.
enum class DeviceDescriptionField : int32_t {
  FriendlyName = 1,
  ModelName = 2,
  ModelNumber = 3,
  ModelUrl = 4,
  ModelDescription = 5,
  Manufacturer = 6,
  ManufacturerUrl = 7,
  SerialNumber = 8,
};

struct IdentificationDeviceDescription : IdentificationPattern {
  DeviceDescriptionField field = DeviceDescriptionField::FriendlyName;
};

// Matches a discovered device when `type` is empty or names the device's type
// ignoring case, and every one of `patterns` (at least one) matches.
struct ClientIdentificationDeviceDescriptionMechanism {
  std::string type;
  std::vector<std::shared_ptr<const IdentificationDeviceDescription>> patterns;
};
