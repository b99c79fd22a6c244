// The kernel log's destination, format and level at start-up: held in memory
// from the kernel's start until initLogging opens the data folder's
// Log/kernel.log (or standard output with `logstdout`), which then receives
// the held entries first. Nothing but a fatal entry reaches the kernel's
// standard streams before that: they are the front end's.
// A kernel that finds no kernel.log creates it and writes it unrotated; one
// that finds it appends through a writer that rotates by `logmaxsize`.
#pragma once

#include <memory>
#include <string>

#include "services/logging/logging.h"

namespace kv::config {

// Holds entries for the log (log::HeldSink) and sets the format and level.
void SetLogStdout();
// Creates the Log folder (fatal on failure) and switches to getLogFile().
void initLogging();
std::shared_ptr<log::Sink> getLogFile();
// The level named by `loglevel`, or debug with the parse error.
std::pair<log::Level, Error> getLogLevel();
// Entries of the log magic: "<COMPONENT>: <message>" and, when the detail
// is not empty, "<COMPONENT>: DETAIL: <detail>", at "debug", "info", "warn"
// or "error"; any other level writes nothing.
void DoLog(const std::string& component, const std::string& level, const std::string& message,
           const std::string& detail);

}  // namespace kv::config
