/*
 * Defines the kernel's option table and turns a command line into registry values. KernelOptions
 * supplies the same table to the parser, the usage text and the defaults, so an option added there
 * reaches all three. BindCommandLine parses first and touches the registry only when parsing
 * neither failed nor asked for help; a returned number tells the caller to exit with it. The
 * option defaults enter the registry through this call, so it belongs before code that reads them.
 */
#include "internal/config/options.h"

#include "internal/config/registry.h"
#include "platform/platform.h"

namespace kv::config {

const std::vector<FlagDef>& KernelOptions() {
  using T = FlagType;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The worker pool default is computed at that moment: with 8 processors it is 24.
  static const std::vector<FlagDef> defs = {
      {"cachesize", T::kInt, 100, "Data Dictionary Cache Size"},
      {"userdatapath", T::kString, "", "Directory to write log and data files"},
      {"dockermode", T::kString, "standalone", "Docker mode deployment (standalone [default], docker, or zentrova)"},
      {"jupyterconfig", T::kString, "", "Configuration file passed by Jupyter on startup"},
      {"loglevel", T::kString, "info", "Logging level (debug, info, warn, error, fatal, panic)"},
      {"logstdout", T::kBool, false, "Write log entries to stdout"},
      {"logmaxsize", T::kInt, 100, "Max size, in megabytes, of the log file before it gets rolled."},
      {"logmaxage", T::kInt, 0,
       "Max number of days to retain old log files based on timestamp in the filename. Default is to not remove old "
       "log files."},
      {"logmaxbackups", T::kInt, 5, "Max number of old log files to retain. Default is to retain 5 old log files."},
      {"logcompress", T::kBool, true,
       "Should rotated log files be compressed using gzip. Default is true, perform compress."},
      {"maxchunksize", T::kInt64, 1000, "Max size of result set chunks"},
      {"resultsetdir", T::kString, "Resultsets", "Directory contaning result set data files"},
      {"imagesdir", T::kString, "Images", "Directory contaning images saved from Blob column"},
      {"showbuild", T::kBool, false, "Show the build id"},
      {"taskbuffersize", T::kInt, 1000, "The task buffer size"},
      {"testmode", T::kBool, false, "Start up in test mode"},
      {"workerpoolsize", T::kInt, platform::NumCPU() * 3, "The worker pool size"},
      {"dbviews", T::kString, "ViewsVX", "Database Dictionary Views to use, enter ViewsV else use default"},
      {"batchsize", T::kInt, 5000, "Data Load batch size"},
      {"rowlimit", T::kInt, 100000, "Data Load row limit"},
      {"version", T::kBool, false, "Show the version"},
      {"pourwellbatchsize", T::kInt, 100000, "Pour Well batch size"},
      {"pourwellrowlimit", T::kInt, 500000, "Pour Well row limit"},
      {"pourwellthreshold", T::kInt, 100000, "Use Pour well if rows more than threshold"},
      {"pourwellblocksize", T::kInt, 10000000, "Pour Well block size limit"},
      {"historymaxsize", T::kInt, 5000, "Max number of history items"},
      {"enablejwt", T::kBool, false, "enable JWT"},
      {"parserversions", T::kString, "15.10,16.00,16.10,16.20,16.50,17.20",
       "parser versions supported separated by comma"},
  };
  return defs;
}

std::optional<int> BindCommandLine(const std::vector<std::string>& args, std::ostream& err) {
  const auto& defs = KernelOptions();
  FlagParse p = ParseFlags(defs, args);
  if (p.status == FlagParse::Status::kHelp) {
    err << FlagUsage("korvelinkernel", defs);
    return 0;
  }
  if (p.status == FlagParse::Status::kError) {
    err << p.error << "\n" << FlagUsage("korvelinkernel", defs);
    return 2;
  }
  Registry& r = Registry::Instance();
  // Every default goes into the weakest layer, and only given options go above the configuration
  // document. With rowlimit 7 in the document, the default 100000 yields to 7, while a given 50
  // wins. Defaults stored as flags would hide the document's values.
  for (const auto& d : defs) r.SetDefault(d.name, d.def);
  for (const auto& [name, value] : p.given) r.SetFlag(name, value);
  return std::nullopt;
}

}  // namespace kv::config
