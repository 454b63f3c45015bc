// logstat's report as one self-contained web page: no script, nothing fetched, the
// hour tables as SVG heat maps, the log's time as one bar.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>

#include "logstat/figures.h"
#include "logstat/print.h"

namespace logstat {

namespace {

// The stylesheet is written into the page's head, so the page loads nothing else. The classes
// down, offline, sysop, users, forwarding and idle give each bar part and its legend key the same
// colour, and the heat classes style the map's labels, its totals and the cell under the pointer.
constexpr const char* page_style = R"(
:root{color-scheme:light;--ink:#1d2733;--muted:#5b6878;--line:#d6dde6}
*{box-sizing:border-box}
body{margin:0;font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:var(--ink);background:#f6f8fa}
header,main{max-width:60rem;margin:0 auto;padding:0 1rem}
header{padding-top:1.2rem}
h1{font-size:1.6rem;margin:0 0 .2rem}
h2{font-size:1.2rem;margin:0 0 .6rem}
header p{margin:.1rem 0;color:var(--muted)}
section{background:#fff;border:1px solid var(--line);border-radius:8px;padding:1rem;margin:1rem 0}
.bar{display:flex;height:1.6rem;border-radius:4px;overflow:hidden;background:var(--line);margin:.4rem 0 .6rem}
.bar span{display:block;height:100%}
.legend{list-style:none;margin:0 0 .8rem;padding:0;display:flex;flex-wrap:wrap;gap:.3rem 1.2rem}
.legend li{white-space:nowrap}
.key{display:inline-block;width:.9rem;height:.9rem;border-radius:2px;margin-right:.35rem;vertical-align:-.1rem}
.down{background:#c0392b}.offline{background:#7f8c8d}.sysop{background:#8e44ad}
.users{background:#2471a3}.forwarding{background:#d68910}.idle{background:#7dcea0}
table{border-collapse:collapse;width:100%}
th,td{padding:.25rem .5rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:middle}
td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.figures{max-width:36rem}
.scroll{overflow-x:auto}
.heat{display:block;width:100%;min-width:34rem;height:auto;margin:.2rem 0 .8rem}
.heat text{font-family:system-ui,sans-serif;fill:var(--muted)}
.heat .rt,.heat .ct,.heat .gt{fill:var(--ink)}
.heat rect:hover{stroke:var(--ink);stroke-width:1.5}
.scale{color:var(--muted);font-size:.9rem;margin:0 0 .6rem}
.share{width:40%}
.share span{display:block;height:.9rem;border-radius:2px;background:#2471a3}
.name{font-family:ui-monospace,"DejaVu Sans Mono",monospace}
@media (max-width:36rem){body{font-size:15px}section{padding:.7rem;border-radius:0;margin:.6rem -1rem}}
)";

/// UTF-8 text as the text of an element: the characters that mark up escaped, and a
/// control character shown as its picture (U+2400 on), which a page cannot hold.
std::string html_text(std::string_view utf8) {
    // Bytes are copied one at a time; a byte of 0x80 or more passes through unchanged, so
    // multi-byte UTF-8 stays whole, apart from the pairs 0xC2 0x80 to 0xC2 0x9F handled below.
    // Both quote marks are escaped too, so the result also fits inside an attribute value.
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(utf8[i]);
        switch (byte) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (byte < 0x20) {
                    // Control bytes map onto the control pictures one for one: a tab, 0x09,
                    // becomes U+2409.
                    append_utf8(out, 0x2400 + byte);
                } else if (byte == 0x7F) {
                    // DEL has its own picture, outside the run the other control bytes use.
                    append_utf8(out, 0x2421);
                } else if (byte == 0xC2 && i + 1 < utf8.size() &&
                           static_cast<std::uint8_t>(utf8[i + 1]) < 0xA0) {
                    // A control character of the second range (a host name's).
                    append_utf8(out, 0xFFFD);
                    // Skips the second byte, so the pair of bytes becomes a single replacement
                    // character.
                    ++i;
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    return out;
}

// Log bytes are read as code page 437 and made UTF-8 before they are escaped.
std::string log_text(std::string_view cp437) { return html_text(cp437_utf8(cp437)); }

long long ll(Count n) { return static_cast<long long>(n); }

/// One row of a table of figures: label, number and, where it has one, its share.
void figure_row(std::ostream& out, const char* label, Count number, const char* share = "") {
    // The label and the share go into the row unescaped, so callers pass only fixed text or
    // formatted numbers; the default share leaves the third cell empty.
    print(out, "<tr><th>%s</th><td class=\"n\">%lld</td><td>%s</td></tr>\n", label, ll(number),
          share);
}

// Gives text such as "12.3% of online time"; the buffer has room for the longest double at one
// decimal together with a short base name.
std::string share_text(double percent, const char* of_what) {
    char text[480];
    std::snprintf(text, sizeof text, "%.1f%% of %s", percent, of_what);
    return text;
}

// The heat map's geometry, in the SVG's own units.
constexpr int cell_width = 22;
constexpr int cell_height = 16;
// The left margin holds the day numbers and the top margin the hour numbers.
constexpr int left_margin = 26;
constexpr int top_margin = 18;
constexpr int totals_width = 56;
// The width holds the day labels, a column per hour and the row totals; the height adds 20 units
// under the last day for the column totals. Each cell is drawn 2 units smaller than its pitch,
// which leaves the gaps between cells.
constexpr int map_width = left_margin + table_hours * cell_width + totals_width;
constexpr int map_height = top_margin + table_days * cell_height + 20;

/// A font size at which the widest of the numbers fits in width units.
double fitting_font(Count widest, double width) {
    const auto digits = static_cast<double>(std::to_string(widest).size());
    return std::min(10.0, width / (0.62 * digits));
}

/// One hour table as a heat map: a cell per day and hour shaded by its count, its
/// day, hour and count in its tooltip, the row totals at the right and the column
/// totals below.
void heat_map(std::ostream& out, const TableFigures& table, const char* what) {
    // most starts at 0, so counts of 0 or less never raise it; it is the scale of every shaded
    // cell.
    Count most = 0;
    for (const auto& row : table.cells) {
        for (Count cell : row) most = std::max(most, cell);
    }
    // On a narrow screen the map keeps a size to read and scrolls sideways.
    print(out,
          "<div class=\"scroll\"><svg class=\"heat\" viewBox=\"0 0 %d %d\" role=\"img\" "
          "aria-label=\"%s by day of month and hour\">\n"
          "<text x=\"%d\" y=\"12\" font-size=\"9\" text-anchor=\"end\">day</text>\n",
          map_width, map_height, what, left_margin - 4);
    // cell_width / 2 - 1 is 10, the middle of the 20 units each cell is drawn, so each label
    // centres over its column.
    for (int hour = 0; hour < table_hours; ++hour) {
        print(out, "<text x=\"%d\" y=\"12\" font-size=\"9\" text-anchor=\"middle\">%d</text>\n",
              left_margin + hour * cell_width + cell_width / 2 - 1, hour);
    }
    print(out, "<text x=\"%d\" y=\"12\" font-size=\"9\" text-anchor=\"end\">total</text>\n",
          map_width - 2);
    Count widest_row = 0;
    for (Count total : table.row_totals) widest_row = std::max(widest_row, total);
    // All row totals share one size, fitted to the largest of them in the 50 units the totals
    // column leaves after its margin.
    const double row_font = fitting_font(widest_row, totals_width - 6);
    for (int day = 0; day < table_days; ++day) {
        const int y = top_margin + day * cell_height;
        print(out, "<text x=\"%d\" y=\"%d\" font-size=\"9\" text-anchor=\"end\">%d</text>\n",
              left_margin - 4, y + 11, day + 1);
        for (int hour = 0; hour < table_hours; ++hour) {
            // Both loops run to table_days and table_hours rather than to the vector's sizes, so
            // the table must hold that many rows and cells.
            const Count count = table.cells[static_cast<std::size_t>(day)][static_cast<std::size_t>(hour)];
            const int x = left_margin + hour * cell_width;
            // A count of 0 or less is drawn in flat grey.
            if (count <= 0 || most <= 0) {
                print(out, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#eef1f4\">",
                      x, y, cell_width - 2, cell_height - 2);
            } else {
                // The square root keeps the small counts of a busy table in sight.
                const double share = std::sqrt(static_cast<double>(count) / static_cast<double>(most));
                // Lightness runs from 86% towards 28% at the busiest cell: 25 of a busiest 100
                // gives a share of 0.5 and 57.0%, where the plain ratio would give 71.5%.
                print(out,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"hsl(211,70%%,%.1f%%)\">",
                      x, y, cell_width - 2, cell_height - 2, 86.0 - 58.0 * share);
            }
            // The title inside the rect is the cell's tooltip, and the rect is closed after it
            // whichever fill it got.
            print(out, "<title>Day %d, hour %d: %lld %s</title></rect>\n", day + 1, hour, ll(count),
                  what);
        }
        // Each row total is right-aligned two units in from the map's right edge.
        print(out, "<text class=\"rt\" x=\"%d\" y=\"%d\" font-size=\"%.1f\" text-anchor=\"end\">%lld</text>\n",
              map_width - 2, y + 11, row_font, ll(table.row_totals[static_cast<std::size_t>(day)]));
    }
    Count widest_column = 0;
    for (Count total : table.column_totals) widest_column = std::max(widest_column, total);
    // The column totals get one size, fitted to the largest of them in a cell's 21 units.
    const double column_font = fitting_font(widest_column, cell_width - 1);
    // The column totals sit 12 units below the last day's row, inside the 20 units that map_height
    // adds.
    const int totals_y = top_margin + table_days * cell_height + 12;
    for (int hour = 0; hour < table_hours; ++hour) {
        print(out, "<text class=\"ct\" x=\"%d\" y=\"%d\" font-size=\"%.1f\" text-anchor=\"middle\">%lld</text>\n",
              left_margin + hour * cell_width + cell_width / 2 - 1, totals_y, column_font,
              ll(table.column_totals[static_cast<std::size_t>(hour)]));
    }
    // The grand total shares the column totals' line and the totals column, with a size fitted to
    // it alone.
    print(out, "<text class=\"gt\" x=\"%d\" y=\"%d\" font-size=\"%.1f\" text-anchor=\"end\">%lld</text>\n",
          map_width - 2, totals_y, fitting_font(table.total, totals_width - 6), ll(table.total));
    out << "</svg></div>\n";
    print(out, "<p class=\"scale\">Darker is more: the busiest hour had %lld %s.</p>\n", ll(most),
          what);
}

/// The log's time as one bar of six parts that add up to the minutes in log; a part
/// of 0 or less takes no width and keeps its figure in the legend.
void time_bar(std::ostream& out, const ReportFigures& figures) {
    struct Part {
        const char* kind;
        const char* label;
        Minutes minutes;
    };
    // The six parts add up to the log minutes because the idle part already leaves out the
    // forwarding outside connections, which has its own part.
    const std::array<Part, 6> parts = {{
        {"down", "System down", figures.down_minutes},
        {"offline", "System offline", figures.offline_minutes},
        {"sysop", "Sysop", figures.sysop.minutes},
        {"users", "Users", figures.users.minutes},
        {"forwarding", "Forwarding outside connections", figures.idle_forward_minutes},
        {"idle", "Idle", figures.idle.minutes},
    }};
    // Widths are shares of the positive parts only: with down 10, offline 5, sysop 20, users 50,
    // forwarding 30 and idle 70 the sum is 185 and users take 27.027%. When no part is positive no
    // span is written, so a sum of 0 is never divided by.
    double shown = 0;
    for (const Part& part : parts) {
        if (part.minutes > 0) shown += static_cast<double>(part.minutes);
    }
    out << "<div class=\"bar\">";
    for (const Part& part : parts) {
        if (part.minutes > 0) {
            print(out, "<span class=\"%s\" style=\"width:%.3f%%\"></span>", part.kind,
                  static_cast<double>(part.minutes) / shown * 100.0);
        }
    }
    out << "</div>\n<ul class=\"legend\">\n";
    // The legend lists all six parts, those that took no width as well.
    for (const Part& part : parts) {
        print(out, "<li><span class=\"key %s\"></span>%s: <b>%lld</b> minutes</li>\n", part.kind,
              part.label, ll(part.minutes));
    }
    out << "</ul>\n";
}

void time_table(std::ostream& out, const ReportFigures& figures) {
    out << "<table class=\"figures\">\n";
    figure_row(out, "Minutes in log", figures.log_minutes);
    figure_row(out, "System down", figures.down_minutes);
    figure_row(out, "System offline", figures.offline_minutes);
    struct Line {
        const char* label;
        // Each Line refers to a Share inside figures, which outlives the array.
        const Share& share;
        const char* of_what;
    };
    const std::array<Line, 7> lines = {{
        {"System online", figures.online, "log time"},
        {"By sysop", figures.sysop, "online time"},
        {"Forwarding", figures.forwarding, "online time"},
        {"System available", figures.available, "online time"},
        {"By users", figures.users, "available time"},
        {"System idle", figures.idle, "available time"},
        {"GateWay in use", figures.gateway, "available time"},
    }};
    for (const Line& line : lines) {
        figure_row(out, line.label, line.share.minutes,
                   share_text(line.share.percent, line.of_what).c_str());
    }
    out << "</table>\n";
}

void destination_table(std::ostream& out, const ReportFigures& figures) {
    // With nothing forwarded a sentence stands in for an empty table.
    if (figures.destinations.empty()) {
        out << "<p>No message was forwarded.</p>\n";
        return;
    }
    // Bars are scaled to the largest count, not to the total: counts of 40 and 10 get widths of
    // 100% and 25%, while their percent column shows their share of all messages forwarded.
    Count most = 0;
    for (const DestinationFigures& destination : figures.destinations) {
        most = std::max(most, destination.count);
    }
    out << "<table>\n<thead><tr><th>Destination</th><th>Messages</th><th>Share of forwarded</th>"
           "<th class=\"share\"></th></tr></thead>\n<tbody>\n";
    for (const DestinationFigures& destination : figures.destinations) {
        // A negative count is drawn with no width.
        const double width = most > 0 ? static_cast<double>(std::max<Count>(destination.count, 0)) /
                                            static_cast<double>(most) * 100.0
                                      : 0.0;
        print(out,
              "<tr><td class=\"name\">%s</td><td class=\"n\">%lld</td><td class=\"n\">%.1f%%</td>"
              "<td class=\"share\"><span style=\"width:%.2f%%\"></span></td></tr>\n",
              log_text(destination_text(destination.name)).c_str(), ll(destination.count),
              destination.percent, width);
    }
    out << "</tbody>\n</table>\n";
}

}  // namespace

void write_html(const ReportFigures& figures, std::ostream& out) {
    // The call is converted and escaped once, then used in both the title and the heading.
    const std::string call = log_text(call_text(figures.station_call));
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    print(out, "<title>Log for %s</title>\n<style>", call.c_str());
    out << page_style << "</style>\n</head>\n<body>\n<header>\n";
    print(out, "<h1>Log for %s</h1>\n", call.c_str());
    // The dates are made from log bytes, so they take the same conversion and escaping as other
    // log text.
    print(out, "<p>From %s to %s</p>\n",
          log_text(printed_date(figures.first_stamp)).c_str(),
          log_text(printed_date(figures.last_stamp)).c_str());
    print(out, "<p>Data from file %s: %lld log items</p>\n",
          html_text(host_utf8(figures.file_name)).c_str(), ll(figures.log_items));
    out << "</header>\n<main>\n";

    // The page puts the time first, then connects, forwards and destinations, each section a
    // heading and its figures.
    out << "<section>\n<h2>Time</h2>\n";
    time_bar(out, figures);
    time_table(out, figures);
    out << "</section>\n";

    out << "<section>\n<h2>Connects by day and hour</h2>\n";
    heat_map(out, figures.connect_table, "connects");
    out << "<table class=\"figures\">\n";
    figure_row(out, "Connects", figures.connects);
    figure_row(out, "Links", figures.links);
    figure_row(out, "Times used by sysop", figures.sysop_uses);
    figure_row(out, "GateWay uses", figures.gateway_uses);
    figure_row(out, "File uploads", figures.uploads);
    figure_row(out, "File downloads", figures.downloads);
    figure_row(out, "Probable system crashes", figures.crashes);
    out << "</table>\n</section>\n";

    out << "<section>\n<h2>Forwards by day and hour</h2>\n";
    heat_map(out, figures.forward_table, "messages forwarded");
    out << "<table class=\"figures\">\n";
    figure_row(out, "Messages entered", figures.messages_entered);
    figure_row(out, "NTS messages", figures.nts_messages,
               share_text(figures.nts_percent, "messages entered").c_str());
    figure_row(out, "Messages forwarded", figures.messages_forwarded,
               share_text(figures.forwarded_percent, "messages entered").c_str());
    out << "</table>\n</section>\n";

    out << "<section>\n<h2>Messages forwarded by destination</h2>\n";
    destination_table(out, figures);
    out << "</section>\n</main>\n</body>\n</html>\n";
}

}  // namespace logstat
