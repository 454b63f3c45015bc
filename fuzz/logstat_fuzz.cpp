// Fuzz target: logstat's whole run over an arbitrary log, without and with the listing.
// The listing must not change the report: the plain run's output ends the listing run's,
// after the form feed that starts its report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/scratch_dir.h"
#include "logstat/logstat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir dir("logstat_fuzz");
    static const std::string log = (dir.path() / "BBS.LOG").string();
    fuzz::write_bytes(log, data, size);

    std::ostringstream plain;
    if (logstat::run_logstat({log}, plain) != logstat::exit_ok) abort();
    std::ostringstream listing;
    if (logstat::run_logstat({"-l", log}, listing) != logstat::exit_ok) abort();

    const std::string report = plain.str();
    const std::string listed = listing.str();
    if (listed.size() <= report.size()) abort();
    if (listed.compare(listed.size() - report.size(), report.size(), report) != 0) abort();
    if (listed[listed.size() - report.size() - 1] != '\f') abort();
    return 0;
}
