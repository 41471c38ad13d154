// What the logging facility and the library's sinks share: how a record of
// the library is told from the program's own records, and the threshold
// that rejects records before Boost.Log is asked.
#ifndef TARNWICK_LOGGING_LIBRARY_SINKS_H_
#define TARNWICK_LOGGING_LIBRARY_SINKS_H_

namespace tarnwick::logging {

// Every logger of the library carries this attribute (a constant true); the
// library's sinks take only records that have it, so the program's own
// records never reach them, whatever their channel.
inline constexpr char kLibraryRecordAttribute[] = "TarnwickRecord";

// Sets what threshold_level() returns. Called by the sink registry, under its
// lock, whenever the library's sinks change.
void set_threshold_level(int level) noexcept;

}  // namespace tarnwick::logging

#endif  // TARNWICK_LOGGING_LIBRARY_SINKS_H_
