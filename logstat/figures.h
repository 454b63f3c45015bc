// The figures of logstat's report, worked out once from the state after the last
// record, and the three ways of writing them: the text report, JSON and a web page.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "logstat/logstat.h"

namespace logstat {

/// One hour table with the sums that the report prints beside and below it.
struct TableFigures {
    HourTable cells{};
    std::array<Count, table_days> row_totals{};
    std::array<Count, table_hours> column_totals{};
    Count total = 0;  ///< the sum of the column totals
};

/// A line of the time summary: its minutes and their share of its base, in percent.
struct Share {
    Minutes minutes = 0;
    double percent = 0.0;
};

/// One destination of forwarded messages as the report lists it.
struct DestinationFigures {
    std::array<char, destination_name_size> name{};  ///< blank-padded
    Count count = 0;
    double percent = 0.0;  ///< of the messages forwarded
};

/// Everything the report shows, each figure worked out once.
struct ReportFigures {
    // The heading.
    std::array<char, station_call_size> station_call{};  ///< NUL-padded
    Stamp first_stamp{};
    Stamp last_stamp{};  ///< the last record's, as its handling left it
    std::string file_name;  ///< as given on the command line
    Count log_items = 0;

    // The time summary. Idle is as printed: without the forwarding done outside any
    // connection, which the available, online and log minutes keep.
    Minutes log_minutes = 0;
    Minutes down_minutes = 0;
    Minutes offline_minutes = 0;
    Share online;      ///< of log time
    Share sysop;       ///< of online time
    Share forwarding;  ///< of online time
    Share available;   ///< of online time
    Share users;       ///< of available time
    Share idle;        ///< of available time
    Share gateway;     ///< of available time
    Minutes idle_forward_minutes = 0;

    Count connects = 0;  ///< the grand total of the connect table
    Count links = 0;
    Count sysop_uses = 0;
    Count gateway_uses = 0;
    Count uploads = 0;
    Count downloads = 0;
    Count crashes = 0;

    TableFigures connect_table;
    TableFigures forward_table;

    Count messages_entered = 0;
    Count nts_messages = 0;
    double nts_percent = 0.0;  ///< of messages entered
    Count messages_forwarded = 0;  ///< the grand total of the forward table
    double forwarded_percent = 0.0;  ///< of messages entered
    /// From the most recently first seen destination to the earliest.
    std::vector<DestinationFigures> destinations;
};

/// The figures of the report on the state after the last record. file_name is the
/// log's name as given.
ReportFigures report_figures(const LogState& state, std::string file_name);
/// A table's cells with their row, column and grand totals.
TableFigures table_figures(const HourTable& table);

/// The heading's form of a stamp, month, day, year and time as "MM/DD/YY HHMM": each
/// part its characters up to the first NUL, blank-padded on the left to its width.
std::string printed_date(const Stamp& stamp);
/// A percentage rounded to one decimal as the report prints it.
double as_printed(double percent);

/// Prints the heading: station, first and last stamp, and the log's name.
void print_heading(const ReportFigures& figures, std::ostream& out);
/// Prints one hour table with its row and column sums.
void print_hour_table(const TableFigures& table, std::ostream& out);
/// Prints the tables, the time summary, the counts and the destinations.
void print_report(const ReportFigures& figures, std::ostream& out);

/// Writes the heading and the report as one JSON document and a line end.
void write_json(const ReportFigures& figures, std::ostream& out);
/// Writes the heading and the report as one HTML page.
void write_html(const ReportFigures& figures, std::ostream& out);

// Text for JSON and the web page. Text from the log is code page 437; the log's name
// is the host's (UTF-8 where it is valid).

/// The bytes of code page 437 text in UTF-8; control characters (0 to 31, 127)
/// stay the control characters they are, for the writer to escape.
/// Appends the character c (up to U+10FFFF) to out in UTF-8.
void append_utf8(std::string& out, char32_t c);
std::string cp437_utf8(std::string_view text);
/// The bytes of a host name in UTF-8: each byte of an invalid sequence becomes U+FFFD.
std::string host_utf8(std::string_view text);
/// The station call: its characters up to the first NUL.
std::string_view call_text(const std::array<char, station_call_size>& call);
/// A destination's name without the blanks that pad it.
std::string_view destination_text(const std::array<char, destination_name_size>& name);

}  // namespace logstat
