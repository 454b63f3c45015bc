// logstat's report as one JSON document: every figure of the text report under a
// stable snake_case name.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

#include "logstat/figures.h"

namespace logstat {

namespace {

using Json = nlohmann::ordered_json;

// printed is the report's date text, which stops each field at its first NUL; raw takes every byte
// of the stamp, NULs included. Both are read as code page 437.
Json stamp_json(const Stamp& stamp) {
    return {{"printed", cp437_utf8(printed_date(stamp))},
            {"raw", cp437_utf8(std::string_view(stamp.data(), stamp.size()))}};
}

Json table_json(const TableFigures& table) {
    Json cells = Json::array();
    // Each row goes in as an array of its own, so cells is indexed by day and then by hour.
    for (const auto& row : table.cells) cells.push_back(row);
    return {{"cells", std::move(cells)},
            {"row_totals", table.row_totals},
            {"column_totals", table.column_totals},
            {"total", table.total}};
}

/// A minute line with its share, under its name and the name of its base.
void add_share(Json& json, const char* name, const Share& share, const char* of_base) {
    // Keys are built from both names: online with base log gives online_minutes and
    // online_percent_of_log.
    json[std::string(name) + "_minutes"] = share.minutes;
    json[std::string(name) + "_percent_of_" + of_base] = as_printed(share.percent);
}

}  // namespace

void write_json(const ReportFigures& figures, std::ostream& out) {
    // ordered_json keeps the keys in the order they are set here, so the document lists them in
    // this order.
    Json json;
    json["station_call"] = cp437_utf8(call_text(figures.station_call));
    json["from"] = stamp_json(figures.first_stamp);
    json["to"] = stamp_json(figures.last_stamp);
    json["data_file"] = host_utf8(figures.file_name);
    json["log_items"] = figures.log_items;

    json["log_minutes"] = figures.log_minutes;
    json["down_minutes"] = figures.down_minutes;
    json["offline_minutes"] = figures.offline_minutes;
    add_share(json, "online", figures.online, "log");
    add_share(json, "sysop", figures.sysop, "online");
    add_share(json, "forwarding", figures.forwarding, "online");
    add_share(json, "available", figures.available, "online");
    // The users line is stored under user, as user_minutes and user_percent_of_available.
    add_share(json, "user", figures.users, "available");
    add_share(json, "idle", figures.idle, "available");
    add_share(json, "gateway", figures.gateway, "available");
    json["idle_forward_minutes"] = figures.idle_forward_minutes;

    json["connects"] = figures.connects;
    json["links"] = figures.links;
    json["sysop_uses"] = figures.sysop_uses;
    json["gateway_uses"] = figures.gateway_uses;
    json["uploads"] = figures.uploads;
    json["downloads"] = figures.downloads;
    json["crashes"] = figures.crashes;

    json["connect_table"] = table_json(figures.connect_table);
    json["forward_table"] = table_json(figures.forward_table);

    json["messages_entered"] = figures.messages_entered;
    json["nts_messages"] = figures.nts_messages;
    // Percents are rounded to the one decimal the text report prints.
    json["nts_percent_of_entered"] = as_printed(figures.nts_percent);
    json["messages_forwarded"] = figures.messages_forwarded;
    json["forwarded_percent_of_entered"] = as_printed(figures.forwarded_percent);
    Json destinations = Json::array();
    for (const DestinationFigures& destination : figures.destinations) {
        // Destination names go through destination_text before conversion, as they do on the web
        // page.
        destinations.push_back({{"name", cp437_utf8(destination_text(destination.name))},
                                {"count", destination.count},
                                {"percent_of_forwarded", as_printed(destination.percent)}});
    }
    json["destinations"] = std::move(destinations);

    // Every string is valid UTF-8 by now; the library escapes the control characters
    // below 32, and 127 is escaped here (it stands only inside strings).
    std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The dumped text is compact, keeps non-ASCII as UTF-8 rather than as escapes, and has any
    // invalid byte replaced by U+FFFD rather than an exception thrown.
    std::string escaped;
    escaped.reserve(text.size() + 1);
    for (char c : text) {
        if (c == '\x7f') {
            escaped += "\\u007f";
        } else {
            escaped += c;
        }
    }
    // The document ends with a newline and goes out in a single write.
    escaped += '\n';
    out.write(escaped.data(), static_cast<std::streamsize>(escaped.size()));
}

}  // namespace logstat
