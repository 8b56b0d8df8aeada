// The boot chart as plain SVG: a title with the total time, a label column,
// one row per lane, a time axis in milliseconds, and every span a rectangle
// whose title gives its cause and times. Waits and stalls are labelled in the
// picture (the ones wide enough inside their rectangle, the longest beside
// it), and the longest stall is named under the title and marked.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>
#include <string>

#include "tools/gopsim/timeline_chart.h"

namespace gopsim {

namespace {

// The plot gets what the label column and right margin leave: 1400 - 180 - 20 = 1200 pixels.
// kRowHeight has to stay larger than the lowest band LookOf gives, the Stall bar ending at 29 + 5
// = 34, or spans spill into the next row.
constexpr double kWidth = 1400, kLabelWidth = 180, kRightMargin = 20, kTop = 50, kRowHeight = 36;

// Text goes through here once before it enters an element or attribute. A second pass would turn
// "&amp;" into "&amp;amp;". The unsigned cast lets bytes from 0x80 up through, so UTF-8 survives;
// as negative chars they would be dropped with the control characters.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters have no place in XML 1.0 text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
    }
  }
  return out;
}

// Switches unit at one millisecond: 999 gives "999 us", 1000 gives "1.00 ms".
std::string Duration(uint64_t us) {
  char text[32];
  if (us >= 1000) std::snprintf(text, sizeof text, "%.2f ms", double(us) / 1000.0);
  else std::snprintf(text, sizeof text, "%llu us", (unsigned long long)us);
  return text;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// 1, 2 or 5 times a power of ten, so that about ten ticks fit.
uint64_t TickStep(uint64_t spanUs) {
  // Integer division sets the limit. For 16000 us, step 1000 gives 16, which is too many, and 2000
  // gives 8, so 2000 is returned. A quotient of 10 is accepted, which makes at most 11 ticks
  // counting the one at zero.
  uint64_t step = 1;
  for (;;) {
    for (uint64_t m : {1u, 2u, 5u})
      if (spanUs / (step * m) <= 10) return step * m;
    step *= 10;
  }
}

// Vertical placement of a span inside its row: top is measured down from the row's upper edge,
// both numbers in pixels.
struct Look {
  double top, height;
  const char* fill;
  const char* stroke;
};

// Each kind has its own band so that overlapping spans in one row stay readable. A Wait (10 to 24)
// lies inside an Activity (8 to 26), which is an unfilled outline for that reason. The index
// matters for steps alone, where it alternates two shades to separate neighbours.
Look LookOf(ChartSpan::Kind kind, size_t index) {
  switch (kind) {
    case ChartSpan::Step: return {3, 20, index % 2 ? "#9fb8d8" : "#c3d4ea", "#50647e"};
    case ChartSpan::Call: return {24, 4, "#6a8e5a", "none"};
    case ChartSpan::Stall: return {29, 5, "#c05050", "none"};
    case ChartSpan::Wait: return {10, 14, "#f0a040", "#a06010"};
    case ChartSpan::Activity: return {8, 18, "none", "#3050c0"};
    case ChartSpan::ModeSet: return {2, 5, "#40a060", "none"};
  }
  // Reached for a value outside the enumeration; every named kind has returned by now.
  return {10, 14, "#999999", "none"};
}

}  // namespace

// SVG paints in document order, so the grid is written first, then the spans with their labels and
// the mark, then the legend. Moving the grid later would draw its lines across the bars.
std::string bootChartSvg(const BootChart& chart, const std::string& title) {
  const double plot = kWidth - kLabelWidth - kRightMargin;
  // An empty chart ends at 0; using at least 1 keeps x() from dividing by zero.
  const uint64_t end = std::max<uint64_t>(chart.endUs, 1);
  const double height = kTop + kRowHeight * double(chart.rows.size()) + 58;
  // Maps virtual time to a horizontal pixel. With an end of 16000 us, 4000 us lands at 180 + 1200
  // * 0.25 = 480.
  auto x = [&](uint64_t us) { return kLabelWidth + plot * double(us) / double(end); };
  // An unknown row yields rows.size(), which the span loop takes as the signal to skip the span.
  auto rowIndex = [&](const std::string& row) {
    return size_t(std::find(chart.rows.begin(), chart.rows.end(), row) - chart.rows.begin());
  };

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" + Number(height) +
         "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  // The total in the title; the longest stall (named after the hardware
  // wait it mostly overlaps) under it.
  const std::string heading = title + ": " + Duration(chart.endUs) + " in total" +
                              (chart.started ? ", Start " + Duration(chart.startToUs - chart.startFromUs) : "");
  svg += "<title>" + Escape(heading) + "</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Number(kWidth) + "\" height=\"" + Number(height) + "\" fill=\"white\"/>\n";
  svg += "<text class=\"heading\" x=\"8\" y=\"18\" font-size=\"14\">" + Escape(heading) + "</text>\n";
  // Stays empty when there was no Stall. The list is requested at full length because many longer
  // Waits may come before the first Stall; being sorted longest first, that first one is the
  // longest.
  std::optional<ChartSpan> longestStall;
  for (const ChartSpan& w : longestWaits(chart, chart.spans.size()))
    if (w.kind == ChartSpan::Stall) {
      longestStall = w;
      break;
    }
  if (longestStall)
    svg += "<text class=\"longest-stall\" x=\"" + Number(kWidth / 2) + "\" y=\"18\" font-size=\"12\" fill=\"#a02020\">" +
           Escape("longest stall: " + longestStall->cause + ", " + Duration(longestStall->duration()) + " at " +
                  Duration(longestStall->fromUs)) +
           "</text>\n";
  // The longest waits get a label beside them when their rectangle is too
  // narrow to hold one.
  std::vector<ChartSpan> longest = longestWaits(chart, 5);

  // Axis: ticks in milliseconds over every row.
  const uint64_t step = TickStep(end);
  const double axisBottom = kTop + kRowHeight * double(chart.rows.size());
  for (uint64_t t = 0; t <= end; t += step) {
    const std::string tx = Number(x(t));
    svg += "<line x1=\"" + tx + "\" y1=\"" + Number(kTop - 6) + "\" x2=\"" + tx + "\" y2=\"" + Number(axisBottom) +
           "\" stroke=\"#dddddd\"/>\n";
    svg += "<text x=\"" + tx + "\" y=\"" + Number(kTop - 10) + "\" text-anchor=\"middle\">" +
           Escape(Number(double(t) / 1000.0) + " ms") + "</text>\n";
  }
  for (size_t r = 0; r < chart.rows.size(); ++r) {
    const double y = kTop + kRowHeight * double(r);
    svg += "<line x1=\"0\" y1=\"" + Number(y + kRowHeight) + "\" x2=\"" + Number(kWidth) + "\" y2=\"" +
           Number(y + kRowHeight) + "\" stroke=\"#eeeeee\"/>\n";
    svg += "<text x=\"8\" y=\"" + Number(y + kRowHeight / 2 + 4) + "\">" + Escape(chart.rows[r]) + "</text>\n";
  }

  size_t steps = 0;
  for (const ChartSpan& s : chart.spans) {
    const size_t r = rowIndex(s.row);
    if (r >= chart.rows.size()) continue;
    // The counter moves for drawn steps alone, so spans of other kinds between two steps do not
    // upset the alternating shades.
    const Look look = LookOf(s.kind, s.kind == ChartSpan::Step ? steps++ : 0);
    const double y = kTop + kRowHeight * double(r) + look.top;
    // A span of zero or very short length still gets half a pixel, otherwise it would vanish from
    // the picture.
    const double w = std::max(0.5, x(s.toUs) - x(s.fromUs));
    svg += "<rect class=\"" + std::string(chartKindName(s.kind)) + "\" x=\"" + Number(x(s.fromUs)) + "\" y=\"" +
           Number(y) + "\" width=\"" + Number(w) + "\" height=\"" + Number(look.height) + "\" fill=\"" + look.fill +
           "\" stroke=\"" + look.stroke + "\" stroke-width=\"0.5\"><title>" +
           Escape(s.cause + ": " + std::to_string(s.fromUs) + " to " + std::to_string(s.toUs) + " us (" +
                  std::to_string(s.duration()) + " us)") +
           "</title></rect>\n";
    if (s.kind == ChartSpan::Step && w > 70)
      svg += "<text x=\"" + Number(x(s.fromUs) + 3) + "\" y=\"" + Number(y + 14) + "\" font-size=\"10\">" +
             Escape(s.cause) + "</text>\n";
    if (s.kind != ChartSpan::Wait && s.kind != ChartSpan::Stall) continue;
    // Compared by time and row, not by cause: longestWaits gives a Stall a cause of its own
    // choosing, which may differ from the one stored in the chart's span.
    const bool isLongestStall = longestStall && s.kind == ChartSpan::Stall && s.fromUs == longestStall->fromUs &&
                                s.toUs == longestStall->toUs && s.row == longestStall->row;
    const bool isLongest = std::any_of(longest.begin(), longest.end(), [&](const ChartSpan& l) {
      return l.kind == s.kind && l.fromUs == s.fromUs && l.toUs == s.toUs && l.row == s.row;
    });
    const std::string name = (s.kind == ChartSpan::Stall ? std::string("Stall") : s.cause) + " " + Duration(s.duration());
    // About 5.5 px a character at 9 px.
    const double fits = w / 5.5;
    // A Stall bar is 5 pixels high, too low for text, so its label sits just above it; a Wait's
    // label sits inside, 3 pixels over the lower edge.
    const double ty = s.kind == ChartSpan::Stall ? y - 1 : y + look.height - 3;
    if (fits >= double(name.size())) {
      svg += "<text class=\"wait-label\" x=\"" + Number(x(s.fromUs) + 2) + "\" y=\"" + Number(ty) +
             "\" font-size=\"9\">" + Escape(name) + "</text>\n";
    } else if (isLongest || isLongestStall) {
      svg += "<text class=\"wait-label\" x=\"" + Number(x(s.toUs) + 2) + "\" y=\"" + Number(ty) +
             "\" font-size=\"9\">" + Escape(name) + "</text>\n";
    }
    if (isLongestStall)
      svg += "<rect class=\"longest-stall-mark\" x=\"" + Number(x(s.fromUs) - 1) + "\" y=\"" + Number(y - 2) +
             "\" width=\"" + Number(w + 2) + "\" height=\"" + Number(look.height + 4) +
             "\" fill=\"none\" stroke=\"#a02020\" stroke-width=\"1.5\"><title>" + Escape("longest stall: " + longestStall->cause) +
             "</title></rect>\n";
  }

  // Legend.
  const double ly = axisBottom + 24;
  double lx = 8;
  for (ChartSpan::Kind k : {ChartSpan::Step, ChartSpan::Call, ChartSpan::Stall, ChartSpan::Wait, ChartSpan::Activity,
                            ChartSpan::ModeSet}) {
    // Index 0 picks the first of the two step shades for the sample.
    const Look look = LookOf(k, 0);
    // Kinds drawn without a stroke get a dark outline here, so every sample has a visible border.
    svg += "<rect x=\"" + Number(lx) + "\" y=\"" + Number(ly - 9) + "\" width=\"12\" height=\"10\" fill=\"" +
           look.fill + "\" stroke=\"" + (std::string(look.stroke) == "none" ? "#333333" : look.stroke) + "\"/>\n";
    svg += "<text x=\"" + Number(lx + 16) + "\" y=\"" + Number(ly) + "\">" + chartKindName(k) + "</text>\n";
    lx += 110;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace gopsim
