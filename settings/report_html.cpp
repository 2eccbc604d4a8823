// The calibration report's page: HTML with its CSS inline, a chart per nozzle as inline SVG, every text
// through the catalogue and escaped. Numbers are written with integer arithmetic, so the page is the same
// whatever the C locale says about decimal points.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "settings/report.h"
#include "settings/verification.h"
#include "support/catalogue.h"

namespace {

// Text made safe for HTML: the five special characters escaped, control characters and bytes that are not
// UTF-8 replaced (the files are written as ASCII, but anyone may have edited one).
std::string Html(const std::string& text)
{
    // Escaping only ever lengthens the text, so the input size is a lower bound for the output.
    std::string out;
    out.reserve(text.size());
    // i is not advanced in the loop header: each branch moves it on by one byte or by a whole
    // UTF-8 sequence.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // ASCII bytes are handled one at a time and never start a multi-byte sequence.
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Control characters and DEL become '?', so a tab or a stray newline inside a field
            // stays on one visible line of the table.
            default: out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c); break;
            }
            ++i;
            continue;
        }
        // A well-formed sequence of 2 to 4 bytes, shortest form, not a surrogate, at most U+10FFFF.
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // Length 0 covers continuation bytes used as a lead, the overlong leads 0xC0 and 0xC1, and
        // leads above 0xF4. The bounds check keeps a sequence cut off at the end of the text from
        // being read past its end.
        bool good = length != 0 && i + length <= text.size();
        // Every byte after the lead must have the form 10xxxxxx.
        for (size_t k = 1; good && k < length; ++k)
            good = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (good) {
            // Reading text[i + 1] is only reached when good holds, so the length is at least 2 and
            // that byte exists.
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            // Second-byte limits: after 0xE0 below 0xA0 is an overlong three-byte form, after 0xED
            // from 0xA0 is a surrogate, after 0xF0 below 0x90 is an overlong four-byte form, and
            // after 0xF4 from 0x90 lies beyond U+10FFFF.
            good = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0) && !(c == 0xF0 && d < 0x90) &&
                   !(c == 0xF4 && d >= 0x90);
        }
        // Only the lead byte is replaced and skipped. The bytes after it are tried again as leads,
        // so "\xC3(" gives one replacement and then "(".
        if (!good) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // A well-formed sequence is copied unchanged.
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// A catalogue text, escaped.
std::string T(const char* key)
{
    // Translations are escaped like any other text, since one may contain '&' or '<'.
    return Html(Translate(key));
}

// value / 10^decimals with that many decimals.
std::string Fixed(long long value, int decimals)
{
    // The magnitude comes from unsigned negation, so even the most negative long long has one
    // without signed overflow.
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    unsigned long long scale = 1;
    // The callers here pass 0 to 6 decimals, so the scale stays well inside 64 bits.
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // The sign is written apart from the digits. Fixed(-5, 1) has magnitude 5, integer part 0, and
    // gives "-0.5"; signed division alone would drop the minus sign for values between -1 and 0.
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / scale);
    if (decimals > 0) {
        // The remainder is left-padded to the full width. Fixed(5, 3) gives 0 and "5", padded to
        // "0.005"; Fixed(1234567, 6) gives "1.234567".
        std::string fraction = std::to_string(magnitude % scale);
        text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return text;
}

// A coordinate or axis value, rounded to decimals.
std::string Number(double value, int decimals)
{
    // The value is scaled by ten per decimal, then rounded half away from zero. Number(12.345, 1):
    // 123.45 + 0.5 truncates to 123, giving "12.3". Number(-2.25, 1): -22.5 - 0.5 gives -23, so
    // "-2.3".
    double scaled = value;
    for (int i = 0; i < decimals; ++i)
        scaled *= 10;
    return Fixed(static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5), decimals);
}

// Litres with two decimals, cut off, as the window's button shows a volume.
std::string Litres(uint32_t ml)
{
    // Integer division first drops the last millilitre digit, so 10049 ml becomes 1004 centilitres
    // and shows as "10.04".
    return Fixed(ml / 10, 2);
}

// 2026-12-13T14:05:09+03:00 as 2026-12-13 14:05:09 (local time, as the line has it).
std::string ShownTime(const std::string& time)
{
    // Expects an ISO local time of at least 19 characters with the date in the first ten and the
    // clock from the twelfth. The offset is dropped. substr throws std::out_of_range when the text
    // is shorter than 11 characters.
    return Html(time.substr(0, 10) + " " + time.substr(11, 8));
}

// Upper-case hexadecimal without a prefix: address 26 gives "1A". snprintf cuts anything longer
// than seven digits to fit the buffer.
std::string Hex(int address)
{
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(address));
    return text;
}

std::string ControllerName(const ReportController& c)
{
    // The port is escaped because it comes from the file, and the address is shown in hexadecimal,
    // as on the controller's own section.
    return Html(c.port) + ", " + T("address") + " " + Hex(c.address);
}

// The value of a write: the litres of the test filling it came from, or the value typed as the coefficients
// show it (10 x after / before), which only a confirmed write tells.
std::string WriteValue(const ReportEvent& e)
{
    // A value from a test filling is the litres text the journal line holds, shown as it is.
    if (!e.measuredLitres.empty())
        return Html(e.measuredLitres) + " " + T("l");
    // Only a confirmed write with a known new coefficient and a positive old one can be turned
    // into a value. The check on oldMicro also keeps the division below from being by zero.
    if (e.result != JournalResult::Confirmed || !e.newKnown || e.oldMicro <= 0)
        return "&#8212;";
    // 10 x new / old in thousandths, worked in long double so that newMicro x 10000 cannot
    // overflow. Old 1000000 and new 1005000 give 10050, shown as "10.050".
    const long double ratio = static_cast<long double>(e.newMicro) * 10000 / e.oldMicro;
    return Fixed(static_cast<long long>(ratio + 0.5L), 3);
}

std::string Counter(long n)
{
    // The -1 meaning "not known" is shown as "?".
    return n < 0 ? std::string("?") : std::to_string(n);
}

// A4 page rules: printed colours are kept exact, table headers repeat on each printed page, rows
// and charts are not split across pages, and section.next starts a controller on a new page. The
// page margins with the identity are appended from PageMargins.
const char kStyle[] =
    "@page{size:A4;margin:14mm 12mm}"
    "html{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    "body{font-family:'DejaVu Sans',Arial,Helvetica,sans-serif;font-size:9.5pt;color:#111;margin:0 auto;"
    "max-width:186mm;padding:4mm}"
    "@media print{body{padding:0}}"
    "h1{font-size:16pt;margin:0 0 3mm}"
    "h2{font-size:13pt;margin:7mm 0 2mm;break-after:avoid;page-break-after:avoid}"
    "h3{font-size:11pt;margin:5mm 0 1.5mm;break-after:avoid;page-break-after:avoid}"
    "table{border-collapse:collapse;width:100%;margin:0 0 2mm}"
    "table.events{font-size:8pt;table-layout:fixed}"
    "table.events th{font-size:7.5pt}"
    "th,td{overflow-wrap:break-word}"
    "th,td{border:0.25mm solid #999;padding:0.7mm 1.2mm;text-align:left;vertical-align:top}"
    "th{background:#e8e8e8}"
    "thead{display:table-header-group}"
    "tr{break-inside:avoid;page-break-inside:avoid}"
    "td.n{text-align:right;white-space:nowrap}"
    "td.t{white-space:nowrap}"
    "table.facts th{width:45mm;font-weight:normal}"
    "table.facts{width:auto;min-width:120mm}"
    ".bad{color:#c00000;font-weight:bold}"
    ".good{color:#2a8f2a;font-weight:bold}"
    "h4{font-size:10pt;margin:3mm 0 1mm}"
    "h5{font-size:9pt;margin:2mm 0 1mm}"
    "p.verdict{font-size:10.5pt;margin:2mm 0 3mm}"
    ".warn{color:#a05a00}"
    ".note{font-size:8pt;color:#444}"
    "section.next{break-before:page;page-break-before:always}"
    "svg.chart{display:block;width:100%;height:auto;max-width:186mm;break-inside:avoid;page-break-inside:avoid;"
    "margin:0 0 2mm}"
    "td.raw{font-family:'DejaVu Sans Mono',monospace;font-size:8pt;word-break:break-all}";

// The step between axis labels: 1, 2 or 5 times a power of ten, at most six steps over span.
double AxisStep(double span)
{
    // Multipliers of 2, 2.5 and 2 in turn give 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1 and so on. A
    // span of 2.5 stops at 0.5, which gives five steps. Thirty rounds cap the step at 10^8.
    double step = 0.01;
    for (int i = 0; span / step > 6 && i < 30; ++i)
        step *= (i % 3 == 1) ? 2.5 : 2;
    return step;
}

int StepDecimals(double step)
{
    // The thresholds sit between the possible steps, so rounding error from the repeated
    // multiplication cannot tip the count. 0.01 to 0.05 take two decimals, 0.1 to 0.5 take one,
    // and 1 or more take none.
    return step < 0.095 ? 2 : step < 0.95 ? 1 : 0;
}

// Roughly how wide a text of the chart is, for laying out the legend (UTF-8 letters counted once).
double TextWidth(const std::string& text)
{
    // Bytes that are not continuation bytes are counted, so each UTF-8 letter counts once. 6.5
    // units per letter at the chart's font size of 11 is an estimate, not a measure.
    size_t letters = 0;
    for (unsigned char c : text)
        letters += (c & 0xC0) != 0x80 ? 1 : 0;
    return letters * 6.5;
}

const char* FillingColour(FillingEnd end)
{
    // Every enumerator is listed without a default, so a compiler can warn about a new one. No
    // answer and stalled share the grey after the switch.
    switch (end) {
    case FillingEnd::Finished:
        return "#1f5fbf";
    case FillingEnd::Stopped:
        return "#e08a00";
    case FillingEnd::NoAnswer:
    case FillingEnd::Stalled:
        break;
    }
    return "#777777";
}

const char* WriteColour(JournalResult result)
{
    // Failed falls through to the dark red after the switch.
    switch (result) {
    case JournalResult::Confirmed:
        return "#2a8f2a";
    case JournalResult::NotConfirmed:
        return "#c00000";
    case JournalResult::Failed:
        break;
    }
    return "#800000";
}

// Each test filling's final volume against its dose, the events spread evenly in time order, writes as
// vertical lines.
std::string Chart(const ReportNozzle& nozzle)
{
    // Chart coordinates are viewBox units. The plot frame runs from x 52 to 690 and from y 22 to
    // 180, leaving room for axis labels on the left and dates and legend below.
    constexpr double kWidth = 700;
    constexpr double kLeft = 52, kRight = 690, kTop = 22, kBottom = 180;
    const std::vector<ReportEvent>& events = nozzle.events;
    // The litres axis spans the finished fillings and their doses, where the calibration is read; a filling
    // stopped part-way (or a full-tank dose among 10-litre ones) is marked at the edge it lies beyond.
    bool anyFilling = false;
    // Both flags are gathered first, because the range pass below depends on whether any finished
    // filling exists.
    bool anyFinished = false;
    for (const ReportEvent& e : events) {
        anyFilling = anyFilling || e.kind == ReportEventKind::Filling;
        anyFinished = anyFinished || (e.kind == ReportEventKind::Filling && e.end == FillingEnd::Finished);
    }
    bool first = true;
    // 9 to 11 litres is the range kept only when no filling counts, for example on a nozzle with
    // writes alone.
    double low = 9, high = 11;
    for (const ReportEvent& e : events) {
        // When any filling finished, only finished ones shape the axis. Otherwise every filling
        // does.
        if (e.kind != ReportEventKind::Filling || (anyFinished && e.end != FillingEnd::Finished))
            continue;
        // Dividing by 10 in integers first truncates to centilitres, as Litres shows them, so a
        // point and its printed volume agree.
        const double volume = e.volumeMl / 10 / 100.0;
        const double dose = e.doseMl / 10 / 100.0;
        // The first filling replaces the 9 to 11 default rather than widening it. Dose 10.00 with
        // volume 10.04 sets the range to exactly 10.00 to 10.04.
        low = first ? std::min(volume, dose) : std::min({low, volume, dose});
        high = first ? std::max(volume, dose) : std::max({high, volume, dose});
        first = false;
    }
    // A span below 0.2 l is widened around its middle: 10.00 to 10.04 has middle 10.02 and becomes
    // 9.92 to 10.12.
    if (high - low < 0.2) {
        const double middle = (high + low) / 2;
        low = middle - 0.1;
        high = middle + 0.1;
    }
    // 8 % of the span is added on each side, and the low end is kept at 0 or above. 9.92 to 10.12
    // gets 0.016 and becomes 9.904 to 10.136.
    const double pad = (high - low) * 0.08;
    low = std::max(0.0, low - pad);
    high += pad;
    // For that span of 0.232 the step is 0.05, which gives labels with two decimals.
    const double step = AxisStep(high - low);
    const int decimals = StepDecimals(step);
    // Litres are clamped into the range, so off-axis doses land on the frame. The axis is inverted
    // because SVG y grows downward.
    auto y = [&](double litres) {
        return kBottom - (std::min(std::max(litres, low), high) - low) / (high - low) * (kBottom - kTop);
    };
    // Each event gets an equal slot whatever its time, with x at the slot's centre. max with 1
    // avoids division by zero when there are no events. With four events the slots are 159.5 wide,
    // and the first point sits at 131.75.
    const size_t n = events.size();
    auto x = [&](size_t k) { return kLeft + (k + 0.5) * (kRight - kLeft) / std::max<size_t>(n, 1); };

    std::string svg =
        "<text x=\"" + Number(kLeft, 0) + "\" y=\"13\" font-weight=\"bold\">" + T("Final volume, l") + "</text>";
    // Grid and labels of the litres axis.
    for (double v = std::ceil(low / step) * step; v <= high + 1e-9; v += step) {
        // The loop starts at the first multiple of step at or above low. The 1e-9 keeps a line
        // that lands on high after floating-point accumulation. For 9.904 to 10.136 with step
        // 0.05, the lines fall at 9.95, 10.00, 10.05 and 10.10.
        const std::string at = Number(y(v), 1);
        svg += "<line x1=\"" + Number(kLeft, 0) + "\" y1=\"" + at + "\" x2=\"" + Number(kRight, 0) + "\" y2=\"" + at +
               "\" stroke=\"#dddddd\" stroke-width=\"1\"/>";
        // Labels are right-aligned 5 units left of the frame. +4 lowers the baseline so the text
        // sits centred on its grid line.
        svg += "<text x=\"" + Number(kLeft - 5, 0) + "\" y=\"" + Number(y(v) + 4, 1) + "\" text-anchor=\"end\">" +
               Number(v, decimals) + "</text>";
    }
    // The frame is drawn after the grid so it lies over the grid lines' ends.
    svg += "<rect x=\"" + Number(kLeft, 0) + "\" y=\"" + Number(kTop, 0) + "\" width=\"" + Number(kRight - kLeft, 0) +
           "\" height=\"" + Number(kBottom - kTop, 0) + "\" fill=\"none\" stroke=\"#888888\"/>";
    // Writes may still follow, so a nozzle with writes only shows its lines with this note.
    if (!anyFilling)
        svg += "<text x=\"" + Number((kLeft + kRight) / 2, 0) + "\" y=\"" + Number((kTop + kBottom) / 2, 0) +
               "\" text-anchor=\"middle\" fill=\"#666666\">" + T("No test fillings") + "</text>";
    // Writes under the points, so a point on a write's line stays visible.
    for (size_t k = 0; k < n; ++k) {
        const ReportEvent& e = events[k];
        // SVG paints in document order, so drawing writes first keeps them behind the points.
        if (e.kind != ReportEventKind::Write)
            continue;
        const std::string at = Number(x(k), 1);
        // A confirmed write is solid. NotConfirmed and Failed writes are dashed in their own
        // colours.
        svg += "<line x1=\"" + at + "\" y1=\"" + Number(kTop, 0) + "\" x2=\"" + at + "\" y2=\"" + Number(kBottom, 0) +
               "\" stroke=\"" + WriteColour(e.result) + "\" stroke-width=\"1.5\"" +
               (e.result == JournalResult::Confirmed ? "" : " stroke-dasharray=\"4 3\"") + "/>";
    }
    // The dose, then the volumes joined in order, then each filling's point.
    std::string dose, volume;
    // The dose line uses every filling. Its points beyond the axis are clamped to the frame by y.
    for (size_t k = 0; k < n; ++k) {
        const ReportEvent& e = events[k];
        if (e.kind != ReportEventKind::Filling)
            continue;
        // doseMl is signed, so the integer division truncates toward zero before scaling.
        dose += Number(x(k), 1) + "," + Number(y(e.doseMl / 10 / 100.0), 1) + " ";
        // The trend joins the fillings the axis is made for.
        if (!anyFinished || e.end == FillingEnd::Finished)
            volume += Number(x(k), 1) + "," + Number(y(e.volumeMl / 10 / 100.0), 1) + " ";
    }
    // Whenever any filling exists, volume holds at least one point too: either the finished
    // fillings, of which there is one, or all fillings.
    if (!dose.empty()) {
        svg += "<polyline points=\"" + dose + "\" fill=\"none\" stroke=\"#555555\" stroke-width=\"1\" "
               "stroke-dasharray=\"6 4\"/>";
        svg += "<polyline points=\"" + volume + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"0.8\" "
               "stroke-opacity=\"0.5\"/>";
    }
    // Points shrink above 200 events, where 3.5-unit circles in slots of about 3 units would
    // merge.
    const std::string radius = n > 200 ? "1.6" : "3.5";
    for (size_t k = 0; k < n; ++k) {
        const ReportEvent& e = events[k];
        if (e.kind != ReportEventKind::Filling)
            continue;
        // No answer and stalled fillings are drawn hollow: a white fill with a grey stroke.
        const bool hollow = e.end == FillingEnd::NoAnswer || e.end == FillingEnd::Stalled;
        const double litres = e.volumeMl / 10 / 100.0;
        const std::string fill = hollow ? "#ffffff" : FillingColour(e.end);
        // Only the volume decides whether a point is on the axis. Stopped fillings excluded from
        // the range often fall below it.
        if (litres >= low && litres <= high) {
            svg += "<circle cx=\"" + Number(x(k), 1) + "\" cy=\"" + Number(y(litres), 1) + "\" r=\"" + radius +
                   "\" fill=\"" + fill + "\" stroke=\"" + FillingColour(e.end) + "\" stroke-width=\"1.2\"/>";
            continue;
        }
        // Off the axis: a triangle pointing past the edge, with the volume beside it.
        const bool below = litres < low;
        const double edge = below ? kBottom : kTop;
        const double base = below ? edge - 8 : edge + 8;
        svg += "<path d=\"M" + Number(x(k), 1) + "," + Number(edge, 1) + " L" + Number(x(k) - 4.5, 1) + "," +
               Number(base, 1) + " L" + Number(x(k) + 4.5, 1) + "," + Number(base, 1) + " Z\" fill=\"" + fill +
               "\" stroke=\"" + FillingColour(e.end) + "\" stroke-width=\"1.2\"/>";
        // The volume is printed beside the triangle, since its height on the chart does not show
        // it.
        svg += "<text x=\"" + Number(x(k) + 7, 1) + "\" y=\"" + Number(below ? edge - 2 : edge + 9, 1) +
               "\" font-size=\"9\" fill=\"" + FillingColour(e.end) + "\">" + Litres(e.volumeMl) + "</text>";
    }
    // The dates at both ends of the time axis.
    if (n > 0) {
        // Events are in time order, so the front and back give the first and last dates. substr(0,
        // 10) keeps the date part.
        svg += "<text x=\"" + Number(kLeft, 0) + "\" y=\"" + Number(kBottom + 15, 0) + "\">" +
               Html(events.front().time.substr(0, 10)) + "</text>";
        svg += "<text x=\"" + Number(kRight, 0) + "\" y=\"" + Number(kBottom + 15, 0) + "\" text-anchor=\"end\">" +
               Html(events.back().time.substr(0, 10)) + "</text>";
    }
    // The legend, in as many rows as its texts take.
    double at = kLeft;
    // The legend starts 42 units under the frame, below the date labels at +15.
    double legendY = kBottom + 42;
    // Each item takes 14 units for its mark plus its estimated text width, and 16 units of gap
    // follow it. An item wraps to a new row only when it is not first in its row, so an over-long
    // text still gets placed.
    auto item = [&](auto mark, const char* key) {
        const std::string text = Translate(key);
        const double width = 14 + TextWidth(text);
        if (at > kLeft && at + width > kRight) {
            at = kLeft;
            legendY += 16;
        }
        // The mark is drawn at the left of the item, and its text starts 14 units further on.
        svg += mark(at, legendY);
        svg += "<text x=\"" + Number(at + 14, 1) + "\" y=\"" + Number(legendY + 4, 1) + "\">" + Html(text) + "</text>";
        at += width + 16;
    };
    // A drawer for a point mark: a circle 5 units in from the item's left, hollow ones filled
    // white.
    auto point = [](const char* colour, bool hollow) {
        return [=](double left, double middle) {
            return "<circle cx=\"" + Number(left + 5, 1) + "\" cy=\"" + Number(middle, 1) + "\" r=\"3.5\" fill=\"" +
                   (hollow ? std::string("#ffffff") : colour) + "\" stroke=\"" + colour + "\" stroke-width=\"1.2\"/>";
        };
    };
    // A drawer for a line mark: a 12-unit horizontal stroke, or an upright one 12 tall, 5 units
    // in.
    auto stroke = [](const char* colour, bool dashed, bool upright) {
        return [=](double left, double middle) {
            const std::string from = Number(upright ? left + 5 : left, 1);
            const std::string to = upright ? from : Number(left + 12, 1);
            return "<line x1=\"" + from + "\" y1=\"" + Number(upright ? middle - 6 : middle, 1) + "\" x2=\"" + to +
                   "\" y2=\"" + Number(upright ? middle + 6 : middle, 1) + "\" stroke=\"" + colour +
                   "\" stroke-width=\"1.5\"" + (dashed ? " stroke-dasharray=\"4 3\"" : "") + "/>";
        };
    };
    item(point(FillingColour(FillingEnd::Finished), false), "finished");
    item(point(FillingColour(FillingEnd::Stopped), false), "stopped");
    item(point(FillingColour(FillingEnd::NoAnswer), true), "no answer or stalled");
    item(stroke("#555555", true, false), "dose");
    item(stroke(WriteColour(JournalResult::Confirmed), false, true), "write confirmed");
    item(stroke(WriteColour(JournalResult::NotConfirmed), true, true), "write not confirmed");
    // The height follows the legend rows. A one-row legend gives 180 + 42 + 12 = 234. The CSS then
    // scales the chart to the page width.
    return "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Number(kWidth, 0) + " " +
           Number(legendY + 12, 0) + "\" font-family=\"DejaVu Sans,Arial,sans-serif\" font-size=\"11\">" + svg +
           "</svg>\n";
}

std::string EventRow(const ReportEvent& e)
{
    // Each row has nine cells, matching the nine columns of the events table in
    // ReportPageInPieces. The time cell does not wrap.
    std::string row = "<tr><td class=\"t\">" + ShownTime(e.time) + "</td>";
    if (e.kind == ReportEventKind::Filling) {
        // Fillings that neither finished nor stopped get the warning style.
        const bool ended = e.end == FillingEnd::Finished || e.end == FillingEnd::Stopped;
        // The four write columns stay empty for a filling.
        row += "<td>" + T("Test filling") + "</td><td class=\"n\">" + Litres(static_cast<uint32_t>(e.doseMl)) +
               "</td><td class=\"n\">" + Litres(e.volumeMl) + "</td><td></td><td></td><td></td><td></td>";
        row += std::string("<td") + (ended ? "" : " class=\"warn\"") + ">" + T(FillingEndText(e.end)) + "</td>";
        return row + "</tr>\n";
    }
    row += "<td>" + T("Write") + "</td><td></td><td></td>";
    // Coefficients are in millionths, so 1005000 shows as "1.005000".
    row += "<td class=\"n\">" + Fixed(e.oldMicro, 6) + "</td>";
    row += "<td class=\"n\">" + (e.newKnown ? Fixed(e.newMicro, 6) : std::string("?")) + "</td>";
    row += "<td class=\"n\">" + WriteValue(e) + "</td>";
    // The cell stays empty only when both counters are unknown. Otherwise an unknown side shows as
    // "?", so -1 with 42 shows "?" for the old counter.
    const bool counted = e.oldCounter >= 0 || e.newCounter >= 0;
    const std::string counters = counted ? Counter(e.oldCounter) + " &#8594; " + Counter(e.newCounter) : "";
    row += "<td class=\"n\">" + counters + "</td>";
    // Both NotConfirmed and Failed results are marked bad.
    const char* style = e.result == JournalResult::Confirmed ? "" : " class=\"bad\"";
    row += std::string("<td") + style + ">" + T(JournalResultText(e.result)) + "</td>";
    return row + "</tr>\n";
}

std::string Summary(const ReportRequest& request, const ReportData& data)
{
    std::string html = "<table class=\"facts\">\n";
    // The value is put in as given, so every caller passes HTML already escaped. Only the key is
    // escaped here.
    auto fact = [&](const char* key, const std::string& value) {
        html += "<tr><th>" + T(key) + "</th><td>" + value + "</td></tr>\n";
    };
    // A bound from the request wins over the events' own first and last dates. A side with neither
    // is shown open.
    const std::string from = !request.from.empty() ? request.from : data.firstDate;
    const std::string to = !request.to.empty() ? request.to : data.lastDate;
    const std::string open = "&#8230;";
    // "no events" appears only when neither bound was asked for and no event was taken.
    fact("Period", from.empty() && to.empty()
                       ? T("no events")
                       : (from.empty() ? open : Html(from)) + " &#8211; " + (to.empty() ? open : Html(to)));
    // The count comes first, then every controller's name after a colon, separated by semicolons.
    std::string controllers = std::to_string(data.controllers.size());
    for (size_t i = 0; i < data.controllers.size(); ++i)
        controllers += (i == 0 ? ": " : "; ") + ControllerName(data.controllers[i]);
    fact("Controllers", controllers);
    fact("Nozzles written", std::to_string(data.nozzlesWritten));
    fact("Writes", std::to_string(data.writeCount));
    fact("Test fillings", std::to_string(data.fillingCount));
    if (data.notConfirmed == 0) {
        fact("Not confirmed", T("none"));
    } else {
        std::string list = "<span class=\"bad\">" + std::to_string(data.notConfirmed) + " " + T("not confirmed") + ":";
        // Every event of every nozzle is walked, and each write whose result is NotConfirmed is
        // listed with its place and time. Failed writes are not listed.
        for (const ReportController& c : data.controllers)
            for (const ReportNozzle& n : c.nozzles)
                for (const ReportEvent& e : n.events)
                    if (e.kind == ReportEventKind::Write && e.result == JournalResult::NotConfirmed)
                        list += "<br>" + ControllerName(c) + ", " + T("nozzle") + " " + std::to_string(n.nozzle) +
                                ", " + ShownTime(e.time);
        fact("Not confirmed", list + "</span>");
    }
    // The count covers every unreadable line, including those beyond the listed ones.
    if (data.unreadCount > 0)
        fact("Unreadable lines", "<span class=\"bad\">" + std::to_string(data.unreadCount) + " (" +
                                     T("listed at the end") + ")</span>");
    auto file = [&](const ReportFile& f) {
        return Html(f.path) + (f.found ? std::string() : " (" + T("not found") + ")");
    };
    fact("Calibration journal", file(data.journal));
    fact("Test fillings record", file(data.fillings));
    // The references and counters rows appear only when a path was asked for, since an empty path
    // means that record is not read.
    if (!request.referencesPath.empty())
        fact("References record", file(data.references));
    if (!request.countersPath.empty())
        fact("Counters record", file(data.counters));
    // While the identity is being computed the page is made with it blank, so this row then holds
    // nothing.
    fact("Report identity", Html(data.identity));
    fact("Permitted error", "&#177;" + PercentText(request.mpeHundredths) + " %");
    // The whole English sentence is passed as the catalogue key, as every T call here passes its
    // text.
    fact("Decision rule",
         T("a nozzle passes when the error of every as-left test filling with a reference, or of every as-found one "
           "when nothing was adjusted, is within the permitted error; otherwise it fails; without a reference it is "
           "not verified. Error = (indicated - reference) / reference x 100 %, taken exactly; no allowance is made "
           "for the uncertainty of the standard."));
    if (data.standards.empty()) {
        fact("Reference standard", T("not given"));
    } else {
        std::string standards;
        // Each standard gets its own line, and every field from the record is escaped.
        for (const ReferenceStandard& st : data.standards)
            standards += (standards.empty() ? "" : "<br>") + Html(st.name) + ", " + T("serial") + " " +
                         Html(st.serial) + ", " + T("certificate") + " " + Html(st.certificate) + ", " +
                         T("valid until") + " " + Html(st.validUntil);
        fact("Reference standard", standards);
    }
    std::string engineers;
    for (const std::string& e : data.engineers)
        engineers += (engineers.empty() ? "" : "; ") + Html(e);
    fact("Engineer", engineers.empty() ? T("not given") : engineers);
    fact("Verdicts", std::to_string(data.passed) + " " + T("pass") + ", " + std::to_string(data.failed) + " " +
                         T("fail"));
    return html + "</table>\n";
}

// Signed hundredths of a percent: "+1.52", "-0.40", "0.00".
std::string SignedPercent(long long hundredths)
{
    // Only a positive value gains the plus sign. Zero and negative values are left to PercentText.
    return (hundredths > 0 ? "+" : "") + PercentText(hundredths);
}

// Millilitres as litres with three decimals, as the reference is read.
std::string ReferenceLitres(long long ml)
{
    // The reference is in millilitres: 10012 ml gives "10.012".
    return Fixed(ml, 3);
}

// Each reading's error against the band of the permitted error, in time order; the last confirmed write as a
// vertical line between the as-found and the as-left readings.
std::string ErrorChart(const ReportNozzle& nozzle, int mpe)
{
    constexpr double kWidth = 700;
    // Same width as the volume chart, with a shorter plot that ends at y 160.
    constexpr double kLeft = 52, kRight = 690, kTop = 22, kBottom = 160;
    // These are indices into the nozzle's events for every referenced filling, whatever its end.
    // They are compared with the split's event indices below.
    std::vector<size_t> readings;
    for (size_t i = 0; i < nozzle.events.size(); ++i)
        if (nozzle.events[i].kind == ReportEventKind::Filling && nozzle.events[i].referenced)
            readings.push_back(i);
    // Without readings no chart is drawn at all, and VerificationBlock shows only its heading
    // before the tables.
    if (readings.empty())
        return std::string();
    // Starting from mpe keeps the whole band on the chart even when every error is small.
    long long largest = mpe;
    for (size_t i : readings) {
        const ReportEvent& e = nozzle.events[i];
        const long long error = ErrorHundredths(e.volumeMl, e.referenceMl);
        largest = std::max(largest, error < 0 ? -error : error);
    }
    // A 25 % margin above the largest absolute error: mpe 50 with a worst error of -80 hundredths
    // gives an axis from -1.0 % to +1.0 %.
    const double high = largest * 1.25 / 100.0;  // percent, the axis runs from -high to +high
    // +high maps to the top of the frame and -high to the bottom. No clamping is needed, since
    // high covers every error.
    auto y = [&](double percent) { return kTop + (high - percent) / (2 * high) * (kBottom - kTop); };
    const size_t n = readings.size();
    // n is at least 1 after the early return, so the division is safe.
    auto x = [&](size_t k) { return kLeft + (k + 0.5) * (kRight - kLeft) / n; };
    std::string svg =
        "<text x=\"" + Number(kLeft, 0) + "\" y=\"13\" font-weight=\"bold\">" + T("Error, %") + "</text>";
    // The band of the permitted error, and its edges labelled.
    svg += "<rect x=\"" + Number(kLeft, 0) + "\" y=\"" + Number(y(mpe / 100.0), 1) + "\" width=\"" +
           Number(kRight - kLeft, 0) + "\" height=\"" + Number(y(-mpe / 100.0) - y(mpe / 100.0), 1) +
           "\" fill=\"#dff0df\" stroke=\"#2a8f2a\" stroke-width=\"0.8\" stroke-dasharray=\"4 3\"/>";
    // The +mpe, zero and -mpe lines, each labelled on the left. The zero line is grey and the band
    // edges green.
    for (int sign : {1, 0, -1}) {
        const double at = y(sign * mpe / 100.0);
        svg += "<line x1=\"" + Number(kLeft, 0) + "\" y1=\"" + Number(at, 1) + "\" x2=\"" + Number(kRight, 0) +
               "\" y2=\"" + Number(at, 1) + "\" stroke=\"" + (sign == 0 ? "#888888" : "#2a8f2a") +
               "\" stroke-width=\"0.6\"/>";
        svg += "<text x=\"" + Number(kLeft - 5, 0) + "\" y=\"" + Number(at + 4, 1) + "\" text-anchor=\"end\">" +
               (sign > 0 ? "+" : sign < 0 ? "-" : "") + PercentText(sign == 0 ? 0 : mpe) + "</text>";
    }
    svg += "<rect x=\"" + Number(kLeft, 0) + "\" y=\"" + Number(kTop, 0) + "\" width=\"" + Number(kRight - kLeft, 0) +
           "\" height=\"" + Number(kBottom - kTop, 0) + "\" fill=\"none\" stroke=\"#888888\"/>";
    // The write line is drawn only between two neighbouring readings on either side of the last
    // confirmed write's event index. When every reading falls on one side of it, no line is drawn.
    for (size_t k = 0; k + 1 < n && nozzle.split.lastConfirmed >= 0; ++k)
        if (static_cast<int>(readings[k]) < nozzle.split.lastConfirmed &&
            static_cast<int>(readings[k + 1]) > nozzle.split.lastConfirmed) {
            // The line goes halfway between the two readings' slots, since the write itself has no
            // slot on this chart.
            const std::string at = Number((x(k) + x(k + 1)) / 2, 1);
            svg += "<line x1=\"" + at + "\" y1=\"" + Number(kTop, 0) + "\" x2=\"" + at + "\" y2=\"" +
                   Number(kBottom, 0) + "\" stroke=\"" + WriteColour(JournalResult::Confirmed) +
                   "\" stroke-width=\"1.5\"/>";
        }
    const std::string radius = n > 200 ? "1.6" : "3.5";
    for (size_t k = 0; k < n; ++k) {
        const ReportEvent& e = nozzle.events[readings[k]];
        const long long error = ErrorHundredths(e.volumeMl, e.referenceMl);
        // The colour comes from WithinMpe, not from comparing the rounded error here, so the dots
        // agree with the tables' verdicts.
        const bool within = WithinMpe(e.volumeMl, e.referenceMl, mpe);
        svg += "<circle cx=\"" + Number(x(k), 1) + "\" cy=\"" + Number(y(error / 100.0), 1) + "\" r=\"" + radius +
               "\" fill=\"" + (within ? "#1f5fbf" : "#c00000") + "\"/>";
    }
    // The legend is one row at fixed offsets from the left edge.
    double legendY = kBottom + 20;
    svg += "<rect x=\"" + Number(kLeft, 0) + "\" y=\"" + Number(legendY - 5, 1) +
           "\" width=\"12\" height=\"10\" fill=\"#dff0df\" stroke=\"#2a8f2a\" stroke-width=\"0.8\"/>";
    svg += "<text x=\"" + Number(kLeft + 16, 0) + "\" y=\"" + Number(legendY + 4, 1) + "\">" +
           T("permitted error") + " &#177;" + PercentText(mpe) + " %</text>";
    svg += "<circle cx=\"" + Number(kLeft + 255, 0) + "\" cy=\"" + Number(legendY, 1) +
           "\" r=\"3.5\" fill=\"#1f5fbf\"/><text x=\"" + Number(kLeft + 263, 0) + "\" y=\"" + Number(legendY + 4, 1) +
           "\">" + T("within") + "</text>";
    svg += "<circle cx=\"" + Number(kLeft + 365, 0) + "\" cy=\"" + Number(legendY, 1) +
           "\" r=\"3.5\" fill=\"#c00000\"/><text x=\"" + Number(kLeft + 373, 0) + "\" y=\"" + Number(legendY + 4, 1) +
           "\">" + T("outside") + "</text>";
    return "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Number(kWidth, 0) + " " +
           Number(legendY + 12, 0) + "\" font-family=\"DejaVu Sans,Arial,sans-serif\" font-size=\"11\">" + svg +
           "</svg>\n";
}

// The readings of one phase as a table, or a line saying there are none.
std::string ReadingsTable(const ReportNozzle& n, VerificationPhase phase, int mpe)
{
    std::string rows;
    for (size_t i = 0; i < n.events.size(); ++i) {
        const ReportEvent& e = n.events[i];
        // Only finished fillings of the asked phase are listed. PhaseOf takes the event's index,
        // as the split is kept in event indices.
        if (e.kind != ReportEventKind::Filling || e.end != FillingEnd::Finished || PhaseOf(n.split, i) != phase)
            continue;
        rows += "<tr><td class=\"t\">" + ShownTime(e.time) + "</td><td class=\"n\">" + Litres(e.volumeMl) + "</td>";
        // A filling without a reference still gets its row of five cells, with dashes and a note
        // instead of a verdict.
        if (!e.referenced) {
            rows += "<td class=\"n\">&#8212;</td><td class=\"n\">&#8212;</td><td>" + T("no reference") + "</td></tr>\n";
            continue;
        }
        // The verdict uses WithinMpe, so a row and its dot on the error chart always agree.
        const bool within = WithinMpe(e.volumeMl, e.referenceMl, mpe);
        rows += "<td class=\"n\">" + ReferenceLitres(e.referenceMl) + "</td><td class=\"n\">" +
                SignedPercent(ErrorHundredths(e.volumeMl, e.referenceMl)) + "</td><td" +
                (within ? "" : " class=\"bad\"") + ">" + T(VerdictText(within)) + "</td></tr>\n";
    }
    // The note stands in for an empty table, so a phase with no finished fillings has no bare
    // header.
    if (rows.empty())
        return "<p class=\"note\">" + T("No finished test fillings.") + "</p>\n";
    // Five fixed column widths that add up to 100 %, as in the other event tables.
    return "<table class=\"events\">\n<colgroup><col style=\"width:28%\"><col style=\"width:18%\">"
           "<col style=\"width:18%\"><col style=\"width:16%\"><col style=\"width:20%\"></colgroup>\n<thead><tr><th>" +
           T("Time") + "</th><th>" + T("Indicated, l") + "</th><th>" + T("Reference, l") + "</th><th>" +
           T("Error, %") + "</th><th>" + T("Verdict") + "</th></tr></thead>\n<tbody>\n" + rows + "</tbody>\n</table>\n";
}

// The adjustment: the last confirmed write, its coefficients and where its value came from.
std::string AdjustmentText(const ReportNozzle& n)
{
    // lastConfirmed below 0 means the split found no confirmed write for this nozzle in the
    // period.
    if (n.split.lastConfirmed < 0)
        return "<p>" + T("Not adjusted in this period.") + "</p>\n";
    const ReportEvent& w = n.events[static_cast<size_t>(n.split.lastConfirmed)];
    // The previous confirmed write's time is the lower bound when searching for this write's
    // adjustment line. When there is none, no lower bound applies.
    const std::string previous =
        n.split.previousConfirmed >= 0 ? n.events[static_cast<size_t>(n.split.previousConfirmed)].time : std::string();
    std::string html = "<p>" + ShownTime(w.time) + ": " + T("coefficient") + " " + Fixed(w.oldMicro, 6) +
                       " &#8594; " + (w.newKnown ? Fixed(w.newMicro, 6) : std::string("?")) + ", " + T("value") + " " +
                       WriteValue(w) + ". ";
    // The adjustment line written for this write: the last one before it and after the write before that.
    const ReferenceLine* from = nullptr;
    // The last adjustment line in record order at or before the write and not before the previous
    // confirmed write is taken. Lines whose time cannot be parsed are skipped. With writes at
    // 10:00 and 12:00 and lines at 09:50, 11:55 and 12:05, the 12:00 write takes 11:55.
    long long writeAt = w.instant;
    for (const ReferenceLine& a : n.adjustments) {
        long long at = 0;
        if (!ParseIsoLocalTime(a.timeText, &at) || at > writeAt)
            continue;
        long long before = 0;
        if (!previous.empty() && ParseIsoLocalTime(previous, &before) && at < before)
            continue;
        from = &a;
    }
    // An adjustment line is preferred, then a measured filling's litres, and only then is the
    // value said to be typed.
    if (from != nullptr)
        html += T("The value came from the references of") + " " + std::to_string(from->fillings) + " " +
                T("test filling(s)") + ", " + ShownTime(from->fillingTime) + " &#8211; " +
                ShownTime(from->lastFillingTime) + ": 10 &#215; " + T("mean of reference / indicated") + " = " +
                Html(from->value) + ".";
    else if (!w.measuredLitres.empty())
        html += T("The value came from a test filling the dispenser showed as") + " " + Html(w.measuredLitres) + " " +
                T("l") + ".";
    else
        html += T("The value was typed.");
    return html + "</p>\n";
}

std::string VerificationBlock(const ReportRequest& request, const ReportNozzle& n)
{
    const int mpe = request.mpeHundredths;
    // The order is: error chart, as found, adjustment, as left, verdict. The as-left table is
    // shown only when a confirmed write split the readings.
    std::string html = "<h4>" + T("Verification") + "</h4>\n" + ErrorChart(n, mpe);
    html += "<h5>" + T("As found") + "</h5>\n" + ReadingsTable(n, VerificationPhase::AsFound, mpe);
    html += "<h5>" + T("Adjustment") + "</h5>\n" + AdjustmentText(n);
    html += "<h5>" + T("As left") + "</h5>\n";
    html += n.split.lastConfirmed >= 0 ? ReadingsTable(n, VerificationPhase::AsLeft, mpe)
                                       : "<p class=\"note\">" + T("Nothing was adjusted.") + "</p>\n";
    // NotVerified gets the warning colour, so it stands apart from both pass and fail.
    const char* style = n.verdict == NozzleVerdict::Pass ? "good" : n.verdict == NozzleVerdict::Fail ? "bad" : "warn";
    html += "<p class=\"verdict\">" + T("Verdict") + ": <span class=\"" + style + "\">" +
            T(NozzleVerdictText(n.verdict)) + "</span></p>\n";
    return html;
}

// The counter to write on the seal: the common counter the counters record has after the controller's last
// confirmed write, as the read-back found it.
std::string SealCounter(const ReportController& c)
{
    // The missing confirmed write is checked first, so a seal counter is never shown for a period
    // without one, even when the record has a line.
    if (!c.confirmedWrite)
        return T("no confirmed write in this period");
    if (!c.sealKnown)
        return T("not known");
    // The controller's own date is added only for kinds that keep one. The record line's time
    // follows in brackets.
    std::string text = std::to_string(c.sealCounter);
    if (!c.sealDate.empty())
        text += ", " + T("controller's date") + " " + Html(c.sealDate);
    return text + " (" + ShownTime(c.sealTime) + ")";
}

// Text made safe inside a CSS string.
std::string CssString(const std::string& text)
{
    // Only the quote and the backslash are escaped, which is what a double-quoted CSS string needs
    // for its content to stay whole.
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// The page's identity and its place among the printed pages, in the bottom margin of each.
std::string PageMargins(const ReportData& data)
{
    // CSS margin boxes print "Report <identity>" at bottom left and "page N of M" at bottom right,
    // from the page and pages counters. The " " strings are needed because content joins adjacent
    // values without spaces. Translations are quoted by CssString rather than escaped as HTML,
    // since they sit inside a CSS string.
    return "@page{@bottom-left{content:" + CssString(std::string(Translate("Report")) + " " + data.identity) +
           ";font-size:7.5pt;color:#444}@bottom-right{content:" + CssString(Translate("page")) +
           " \" \" counter(page) \" \" " + CssString(Translate("of")) +
           " \" \" counter(pages);font-size:7.5pt;color:#444}}";
}

}  // namespace

// FNV-1a, 64 bits: enough to tell two pages apart, in a few lines of our own.
uint64_t ReportHash(uint64_t hash, const std::string& text)
{
    // Each byte is xored in before the multiply, which is the FNV-1a order. The product wraps
    // modulo 2^64, as unsigned arithmetic does.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool ReportPageInPieces(const ReportRequest& request, const ReportData& data,
                        const std::function<bool(const std::string&)>& put)
{
    // The page goes on in pieces of about this size: a journal of years makes a page of hundreds of megabytes.
    constexpr size_t kPiece = 1 << 16;
    // html collects text until a piece is handed on. A piece may run past kPiece by whatever was
    // added since the last check, such as a whole chart.
    std::string html;
    bool good = true;
    // A piece is handed on once kPiece is reached, or at the end whatever its size. After one
    // failed put, good stays false and nothing more is handed on.
    auto handOn = [&](bool last) {
        if (good && (last || html.size() >= kPiece)) {
            good = put(html);
            html.clear();
        }
        return good;
    };
    // The style block carries the page margins, so the identity appears on every printed page.
    html += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + T("Calibration report") +
            "</title>\n<style>" + kStyle + PageMargins(data) + "</style>\n</head>\n<body>\n";
    html += "<h1>" + T("Calibration report") + "</h1>\n";
    html += Summary(request, data);
    // The unreadable lines are still listed after this note.
    if (data.controllers.empty())
        html += "<p>" + T("Nothing was journalled in this period.") + "</p>\n";
    // Every controller section after the first has "next", which starts it on a new printed page.
    bool first = true;
    for (const ReportController& c : data.controllers) {
        html += std::string("<section class=\"controller") + (first ? "" : " next") + "\">\n";
        first = false;
        html += "<h2>" + T("Controller") + " " + ControllerName(c) + "</h2>\n<table class=\"facts\">\n";
        // Identification texts are joined by semicolons. A controller with none shows a dash.
        std::string idents;
        for (size_t i = 0; i < c.idents.size(); ++i)
            idents += (i > 0 ? "; " : "") + Html(c.idents[i]);
        html += "<tr><th>" + T("Port") + "</th><td>" + Html(c.port) + "</td></tr>\n";
        html += "<tr><th>" + T("Address") + "</th><td>" + Hex(c.address) + "</td></tr>\n";
        html += "<tr><th>" + T("Identification") + "</th><td>" + (idents.empty() ? "&#8212;" : idents) + "</td></tr>\n";
        // The kind is shown as its number.
        html += "<tr><th>" + T("Kind") + "</th><td>" + std::to_string(c.kind) + "</td></tr>\n</table>\n";
        for (const ReportNozzle& n : c.nozzles) {
            html += "<h3>" + T("Nozzle") + " " + std::to_string(n.nozzle) + "</h3>\n";
            html += Chart(n);
            // Fixed widths, so that longer words of a translation wrap rather than push the table off the page.
            html += "<table class=\"events\">\n<colgroup><col style=\"width:17%\"><col style=\"width:10%\">"
                    "<col style=\"width:7%\"><col style=\"width:8%\"><col style=\"width:11%\">"
                    "<col style=\"width:11%\"><col style=\"width:10%\"><col style=\"width:10%\">"
                    "<col style=\"width:16%\"></colgroup>\n<thead><tr><th>" +
                    T("Time") + "</th><th>" + T("Event") + "</th><th>" + T("Dose, l") + "</th><th>" + T("Volume, l") +
                    "</th><th>" + T("Coefficient before") + "</th><th>" + T("Coefficient after") + "</th><th>" +
                    T("Value") + "</th><th>" + T("Change counter") + "</th><th>" + T("Result") +
                    "</th></tr></thead>\n<tbody>\n";
            // The only check inside the loops is after each event row, so a long journal is handed
            // on piece by piece. A failed put returns at once and leaves the page unclosed.
            for (const ReportEvent& e : n.events) {
                html += EventRow(e);
                if (!handOn(false))
                    return false;
            }
            html += "</tbody>\n</table>\n";
            html += VerificationBlock(request, n);
        }
        // The seal counter comes once per controller, after all its nozzles.
        html += "<table class=\"facts\">\n<tr><th>" + T("Counter after the last write, for the seal") + "</th><td>" +
                SealCounter(c) + "</td></tr>\n</table>\n";
        html += "<p class=\"note\">" +
                T("The counter is the controller's common change counter as read back after its last write, from the counters record.") +
                "</p>\n";
        html += "</section>\n";
    }
    // The note on the Value column appears only when a write exists for it to explain.
    if (data.writeCount > 0)
        html += "<p class=\"note\">" +
                T("Value: the litres of the test filling the value came from, or the value typed over the "
                  "coefficient as the coefficients show it (10 x after / before), for a confirmed write.") +
                "</p>\n";
    // The section appears only when lines were listed. unreadCount is above zero in that case too.
    if (!data.unread.empty()) {
        html += "<section class=\"unread\">\n";
        html += "<h2 class=\"bad\">" + T("Lines the report could not read") + "</h2>\n";
        html += "<table class=\"events\">\n<colgroup><col style=\"width:20%\"><col style=\"width:8%\">"
                "<col style=\"width:20%\"><col style=\"width:52%\"></colgroup>\n<thead><tr><th>" +
                T("File") + "</th><th>" + T("Line") + "</th><th>" + T("Why") + "</th><th>" + T("Text") +
                "</th></tr></thead>\n<tbody>\n";
        for (const ReportUnreadLine& u : data.unread) {
            // The text is cut at 240 bytes and a marker appended. A cut that splits a UTF-8
            // sequence leaves a broken tail that Html replaces.
            std::string text = u.text;
            if (text.size() > 240)
                text = text.substr(0, 240) + "\xE2\x80\xA6";
            // why is a catalogue key. The column it concerns is appended escaped, when the line
            // named one.
            html += "<tr><td>" + Html(u.file) + "</td><td class=\"n\">" + std::to_string(u.line) + "</td><td>" +
                    T(u.why) + (u.column.empty() ? std::string() : ": " + Html(u.column)) + "</td><td class=\"raw\">" +
                    Html(text) + "</td></tr>\n";
        }
        // 57 unreadable lines with 20 listed give a closing row saying 37 more.
        const long more = data.unreadCount - static_cast<long>(data.unread.size());
        if (more > 0)
            html += "<tr><td colspan=\"4\" class=\"bad\">" + T("and more lines that could not be read:") + " " +
                    std::to_string(more) + "</td></tr>\n";
        html += "</tbody>\n</table>\n</section>\n";
    }
    html += "<p class=\"note\">" + T("Report") + " " + Html(data.identity) + ". " +
            T("The results apply only to the nozzles tested.") + " " + T("End of report.") + "</p>\n";
    html += "</body>\n</html>\n";
    // The rest is handed on, and the result is true only if every put succeeded.
    return handOn(true);
}

std::string ReportPage(const ReportRequest& request, const ReportData& data)
{
    std::string page;
    // The collecting put never fails, so the result of ReportPageInPieces is not needed, and the
    // whole page ends up in memory.
    ReportPageInPieces(request, data, [&](const std::string& piece) {
        page += piece;
        return true;
    });
    return page;
}
