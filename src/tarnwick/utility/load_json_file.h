#ifndef TARNWICK_UTILITY_LOAD_JSON_FILE_H_
#define TARNWICK_UTILITY_LOAD_JSON_FILE_H_

#include <boost/json/value.hpp>

#include <filesystem>

namespace tarnwick::utility {

// The parsing behind load_json_file (json_value.h), returning the document
// by value; same errors.
boost::json::value _load_json_file(const std::filesystem::path& path);

}  // namespace tarnwick::utility

#endif  // TARNWICK_UTILITY_LOAD_JSON_FILE_H_
