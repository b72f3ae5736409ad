// The flash before and after a run as an SVG picture, for layouts whose
// text form runs too wide to read: one bar per partition on a shared
// address axis, the snapshot's row above the flash's row now.
#include <algorithm>
#include <map>
#include <sstream>

#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"
#include "tools/kestsim/xml_text.hpp"

namespace kest::kestsim {

namespace {

// Monospace text at 12px: close enough for placing labels.
constexpr double kCharWidth = 7.3;
// The plot runs from x 80 to 1040 with a 40 px right margin; bars are 46 px high and each callout
// lane adds 16 px.
constexpr int kLeft = 80, kPlotWidth = 960, kRight = 40;
constexpr int kBarHeight = 46, kLaneHeight = 16;

// One partition of one row, in axis units (flash addresses or chip units).
struct Bar {
    int device = -1;
    std::string name;
    uint64_t start = 0, length = 0;
    std::string extent;                 // its place and size in words
    std::string state;                  // old, new, torn, changed; empty in the before row
    bool moved = false, resized = false;
};

struct Axis {
    bool units = false;                 // disk-on-chip units, else flash addresses
    uint64_t low = 0, high = 1;
    double x(uint64_t at) const {
        // Linear map from axis units to x: with low 0 and high 0x1000000, address 0x800000 lands
        // at 80 + 480 = 560.
        return kLeft + kPlotWidth * static_cast<double>(at - low) / static_cast<double>(high - low);
    }
    // Addresses are labelled in hex, chip units in decimal.
    std::string label(uint64_t at) const { return units ? std::to_string(at) : hex(at); }
};

// Characters a label takes on the picture (a \xNN escape shows as four).
double text_width(const std::string &text) {
    size_t characters = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++characters;
    return static_cast<double>(characters) * kCharWidth;
}

std::string number(double value) {
    char text[32];
    // Coordinates are written with one decimal place.
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string state_of(const Inspection &inspection, int device) {
    for (const PartitionChange &change : inspection.changes)
        if (change.device == device) return change.state.empty() ? "changed" : change.state;
    return "changed";
}

std::vector<Bar> fis_bars(const std::vector<sim::DeviceState> &devices) {
    std::vector<Bar> bars;
    for (const sim::DeviceState &d : devices)
        bars.push_back({d.device, d.name, d.offset, d.size, hex(d.offset) + ", " + hex(d.size, 0) + " bytes", {}});
    return bars;
}

std::vector<Bar> chip_bars(const sim::MSysChip &chip) {
    std::vector<Bar> bars;
    const auto &table = image_partitions();
    uint64_t start = 0;
    // Chip partitions are stacked in order, each starting where the previous ended: units {4, 10}
    // give bars 0 to 4 and 4 to 14. Names come from image_partitions by position and are empty
    // past its end.
    for (size_t i = 0; i < chip.units.size(); ++i) {
        bars.push_back({static_cast<int>(i), i < table.size() ? table[i].second : "", start, chip.units[i],
                        "units " + std::to_string(start) + " to " + std::to_string(start + chip.units[i]) + ", " +
                            count_of(chip.units[i], "unit"),
                        {}});
        start += chip.units[i];
    }
    return bars;
}

// The now row takes each partition's state and whether it left its place.
void mark_changes(std::vector<Bar> &now, const std::vector<Bar> &before, const Inspection &inspection) {
    for (Bar &bar : now) {
        // Without a snapshot a bar gets no state class and is drawn in the plain before colour.
        bar.state = inspection.has_snapshot ? state_of(inspection, bar.device) : "";
        // Bars are matched by device number, not name; a device absent from the before row is
        // marked neither moved nor resized.
        auto old = std::find_if(before.begin(), before.end(), [&](const Bar &b) { return b.device == bar.device; });
        if (old == before.end()) continue;
        bar.moved = old->start != bar.start;
        bar.resized = old->length != bar.length;
    }
}

Axis axis_for(const Inspection &inspection, const std::vector<Bar> &before, const std::vector<Bar> &now) {
    Axis axis;
    axis.units = inspection.disk_on_chip;
    bool first = true;
    // The first covered range sets the axis; each later one can only widen it.
    auto cover = [&](uint64_t low, uint64_t high) {
        axis.low = first ? low : std::min(axis.low, low);
        axis.high = first ? high : std::max(axis.high, high);
        first = false;
    };
    // On a FIS flash the axis also spans both geometries, so the whole chip shows even where no
    // partition lies.
    if (!axis.units) {
        for (const auto &geometry : {inspection.geometry, inspection.geometry_before})
            if (geometry) cover(geometry->base, uint64_t{geometry->base} + geometry->size);
    }
    for (const auto *row : {&before, &now})
        for (const Bar &bar : *row) cover(bar.start, bar.start + bar.length);
    // Guarantees a nonzero span so Axis::x never divides by zero, e.g. when the only bar has
    // length 0.
    if (axis.high <= axis.low) axis.high = axis.low + 1;
    return axis;
}

class Picture {
public:
    explicit Picture(const Axis &axis) : axis_(axis) {}

    // One row of bars at `y`; labels that do not fit their bar hang below
    // it in lanes. Returns the y below the row.
    int row(const std::string &title, const std::string &name, const std::vector<Bar> &bars, int y) {
        out_ << "<g class=\"row\" data-row=\"" << name << "\">\n";
        out_ << "<text class=\"rowtitle\" x=\"8\" y=\"" << y + kBarHeight / 2 + 4 << "\">" << title << "</text>\n";
        out_ << "<rect class=\"span\" x=\"" << kLeft << "\" y=\"" << y << "\" width=\"" << kPlotWidth
             << "\" height=\"" << kBarHeight << "\"/>\n";
        // Bars too narrow for their label get it below, on a leader line.
        std::vector<const Bar *> narrow;
        // Each bar is drawn now; those whose label did not fit are gathered for callouts below the
        // row.
        for (const Bar &bar : bars)
            if (!draw_bar(bar, y)) narrow.push_back(&bar);
        // From the right: a label starts at its leader and runs right, so it
        // takes the lane below every label whose leader it would cross.
        struct Placed {
            double centre;
            int lane;
        };
        std::vector<Placed> placed;
        int lanes = 0;
        // Example: narrow bars centred at 300 and 310. The one at 310 goes first, into lane 0; the
        // label at 300 would run past 310, so it drops to lane 1.
        for (auto bar = narrow.rbegin(); bar != narrow.rend(); ++bar) {
            const double centre = (left(**bar) + right(**bar)) / 2;
            const std::string callout = xml_text((*bar)->name) + " (" + second_line(**bar) + ")";
            const double end = centre + 3 + text_width(callout) + 8;
            int lane = 0;
            for (const Placed &p : placed)
                if (p.centre <= end) lane = std::max(lane, p.lane + 1);
            placed.push_back({centre, lane});
            lanes = std::max(lanes, lane + 1);
            // Lane 0 sits one lane height below the bar, each further lane one more.
            const int text_y = y + kBarHeight + kLaneHeight * (lane + 1);
            out_ << "<line class=\"leader\" x1=\"" << number(centre) << "\" y1=\"" << y + kBarHeight << "\" x2=\""
                 << number(centre) << "\" y2=\"" << text_y - 3 << "\"/>\n";
            out_ << "<text class=\"callout\" x=\"" << number(centre + 3) << "\" y=\"" << text_y << "\">" << callout
                 << "</text>\n";
            // Records how far callouts reach so finish can widen the canvas past the plot.
            widest_ = std::max(widest_, end);
        }
        out_ << "</g>\n";
        // The next row starts below the bar, its callout lanes and a 22 px gap.
        return y + kBarHeight + kLaneHeight * lanes + 22;
    }

    int note(const std::string &cls, const std::string &text, int x, int y) {
        out_ << "<text class=\"" << cls << "\" x=\"" << x << "\" y=\"" << y << "\">" << xml_text(text) << "</text>\n";
        // Notes also push the canvas width, so a long title or audit line is not cut off.
        widest_ = std::max(widest_, x + text_width(text));
        return y + 16;
    }

    int axis(int y) {
        out_ << "<g class=\"axis\">\n<line x1=\"" << kLeft << "\" y1=\"" << y << "\" x2=\"" << kLeft + kPlotWidth
             << "\" y2=\"" << y << "\"/>\n";
        constexpr int kTicks = 8;
        for (int i = 0; i <= kTicks; ++i) {
            // Nine ticks at eighths of the span; multiplying before dividing keeps each tick on a
            // whole address or unit.
            uint64_t at = axis_.low + (axis_.high - axis_.low) * static_cast<uint64_t>(i) / kTicks;
            const std::string x = number(axis_.x(at));
            out_ << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x << "\" y2=\"" << y + 5 << "\"/>\n"
                 << "<text class=\"tick\" x=\"" << x << "\" y=\"" << y + 18 << "\">" << axis_.label(at) << "</text>\n";
        }
        out_ << "<text class=\"note\" x=\"8\" y=\"" << y + 4 << "\">" << (axis_.units ? "unit" : "address")
             << "</text>\n</g>\n";
        // The axis takes 40 px including its tick labels.
        return y + 40;
    }

    int legend(int y) {
        struct Key {
            const char *cls, *text;
        };
        static const Key keys[] = {{"bar", "before the run"},
                                   {"bar old", "old: its bytes from before"},
                                   {"bar new", "new: the package's image"},
                                   {"bar torn", "torn: neither (audit failure)"},
                                   {"bar changed", "changed: no image for it"},
                                   {"bar moved", "moved"},
                                   {"bar resized", "resized"}};
        out_ << "<g class=\"legend\">\n";
        int x = kLeft;
        for (const Key &key : keys) {
            const int width = 26 + static_cast<int>(text_width(key.text)) + 18;
            if (x + width > kLeft + kPlotWidth) {
                x = kLeft;
                y += 22;
            }
            out_ << "<rect class=\"" << key.cls << "\" x=\"" << x << "\" y=\"" << y - 11 << "\" width=\"20\" height=\"14\"/>"
                 << "<text class=\"note\" x=\"" << x + 26 << "\" y=\"" << y << "\">" << key.text << "</text>\n";
            x += width;
        }
        out_ << "</g>\n";
        return y + 30;
    }

    std::string finish(int height) const {
        // The width is at least the plot with its margins, and more when a note or callout ran
        // further right.
        const int width = std::max(kLeft + kPlotWidth + kRight, static_cast<int>(widest_) + kRight);
        std::ostringstream svg;
        // The body built so far is wrapped in an SVG root with an inline style sheet; classes such
        // as "bar new moved" combine rules from it.
        svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
            << "\" viewBox=\"0 0 " << width << " " << height << "\">\n"
            << "<style>\n"
               "text { font-family: monospace; font-size: 12px; fill: #222; }\n"
               ".title { font-size: 15px; font-weight: bold; }\n"
               ".rowtitle { font-weight: bold; }\n"
               ".label, .small, .tick { text-anchor: middle; }\n"
               ".small, .tick, .callout, .note { font-size: 11px; }\n"
               ".span { fill: #fafafa; stroke: #bbb; stroke-dasharray: 2 3; }\n"
               ".bar { fill: #e4e8f0; stroke: #555; stroke-width: 1; }\n"
               ".bar.old { fill: #d4d4d4; }\n"
               ".bar.new { fill: #8fd18f; }\n"
               ".bar.torn { fill: #e8503a; }\n"
               ".bar.changed { fill: #fbd38d; }\n"
               ".moved { stroke: #1f5fbf; stroke-width: 3; stroke-dasharray: 6 3; }\n"
               ".resized { stroke: #7b2fa8; stroke-width: 3; }\n"
               ".inset { fill: none; }\n"
               ".problem { fill: #b00000; font-weight: bold; }\n"
               ".leader, .axis line { stroke: #666; stroke-width: 1; }\n"
               "</style>\n"
            << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
            << out_.str() << "</svg>\n";
        return svg.str();
    }

private:
    double left(const Bar &bar) const { return axis_.x(bar.start); }
    // A bar is always at least 1 px wide, so a tiny partition on a large axis still shows.
    double right(const Bar &bar) const { return std::max(left(bar) + 1, axis_.x(bar.start + bar.length)); }

    static std::string second_line(const Bar &bar) {
        return "mtd" + std::to_string(bar.device) + (bar.moved ? " moved" : "") + (bar.resized ? " resized" : "");
    }

    // The bar with its label inside when that fits; false when it does not.
    bool draw_bar(const Bar &bar, int y) {
        const double x = left(bar), width = right(bar) - x;
        const std::string label = xml_text(bar.name), device = "mtd" + std::to_string(bar.device);
        std::string classes = "bar";
        // The state class picks the fill; moved and resized add outline classes on top.
        if (!bar.state.empty()) classes += " " + bar.state;
        if (bar.moved) classes += " moved";
        if (bar.resized) classes += " resized";
        out_ << "<rect class=\"" << classes << "\" data-device=\"" << device << "\" data-name=\"" << label
             << "\" data-state=\"" << bar.state << "\" x=\"" << number(x) << "\" y=\"" << y << "\" width=\""
             << number(width) << "\" height=\"" << kBarHeight << "\"><title>" << device << " [" << label << "] "
             << bar.extent << (bar.state.empty() ? "" : ", " + bar.state) << (bar.moved ? ", moved" : "")
             << (bar.resized ? ", resized" : "") << "</title></rect>\n";
        // Both: the resized outline with the moved one inside it.
        if (bar.moved && bar.resized)
            out_ << "<rect class=\"moved inset\" x=\"" << number(x + 3) << "\" y=\"" << y + 3 << "\" width=\""
                 << number(std::max(1.0, width - 6)) << "\" height=\"" << kBarHeight - 6 << "\"/>\n";
        // The label needs 3 px clear on each side; otherwise the bar stays drawn but its label
        // becomes a callout.
        if (text_width(label) + 6 > width) return false;
        out_ << "<text class=\"label\" x=\"" << number(x + width / 2) << "\" y=\"" << y + 19 << "\">" << label
             << "</text>\n";
        // The second line with the device and marks is added only if it also fits.
        if (text_width(second_line(bar)) + 6 <= width)
            out_ << "<text class=\"small\" x=\"" << number(x + width / 2) << "\" y=\"" << y + 36 << "\">"
                 << second_line(bar) << "</text>\n";
        return true;
    }

    Axis axis_;
    std::ostringstream out_;
    double widest_ = 0;
};

// The changes, the FIS directory's and the audit as text lines.
std::vector<std::string> detail_lines(const Inspection &inspection) {
    std::vector<std::string> lines;
    // Change lines need a snapshot; the audit lines follow either way, with a single "clean" line
    // when the audit is empty.
    if (!inspection.has_snapshot) {
        lines.push_back("No snapshot to compare with.");
    } else {
        for (const PartitionChange &c : inspection.changes)
            lines.push_back("mtd" + std::to_string(c.device) + " [" + c.name + "] " + c.state + ": " + c.what);
        for (const std::string &change : inspection.fis_changes) lines.push_back("FIS directory: " + change);
    }
    if (inspection.audit.empty()) lines.push_back("Audit: clean");
    for (const std::string &problem : inspection.audit) lines.push_back("Audit: " + problem);
    return lines;
}

}  // namespace

std::string format_svg(const Inspection &inspection, const std::string &title) {
    std::vector<Bar> before, now;
    std::string kind;
    // Exactly one of the disk-on-chip and FIS branches builds the rows; with neither, kind stays
    // empty and only the notes are drawn.
    if (inspection.disk_on_chip) {
        if (inspection.chip_before) before = chip_bars(*inspection.chip_before);
        // Assumes inspection.chip is set whenever disk_on_chip is.
        now = chip_bars(*inspection.chip);
        const sim::MSysChip &chip = *inspection.chip;
        kind = "disk-on-chip, " + count_of(chip.capacity, "unit") + " of " + count_of(chip.unit_size, "byte") +
               "; the axis spans the units the partitions take";
    } else if (inspection.fis_flash) {
        before = fis_bars(inspection.devices_before);
        now = fis_bars(inspection.devices);
        const sim::FlashGeometry &g = *inspection.geometry;
        kind = "FIS flash " + hex(g.base) + " to " + hex(uint64_t{g.base} + g.size) + ", erase blocks of " +
               hex(g.erase_size, 0);
    }
    // Change marks are applied before the axis is sized, though only start and length feed the
    // axis.
    mark_changes(now, before, inspection);
    const Axis axis = axis_for(inspection, before, now);
    Picture picture(axis);

    // Each drawing call returns the next free y, which threads the layout downward.
    int y = picture.note("title", title, 8, 24);
    y = picture.note("note", "Installed version: " +
                                 (inspection.installed_version.empty() ? "unknown" : inspection.installed_version) +
                                 "; package version: " +
                                 (inspection.package_version.empty() ? "no package" : inspection.package_version) +
                                 (inspection.judged_by_run_package &&
                                          inspection.run_package_version != inspection.package_version
                                      ? "; the last run's package: " + inspection.run_package_version
                                      : ""),
                     8, y + 4);
    y = picture.note("note", kind.empty() ? "The appliance has no simulated flash." : kind, 8, y) + 14;
    if (!kind.empty()) {
        if (inspection.has_snapshot)
            y = picture.row("before", "before", before, y);
        else
            y = picture.note("note", "before: no snapshot of the flash", 8, y + 10) + 14;
        y = picture.row("after", "after", now, y);
        // The axis goes 12 px above the returned y, drawing it into the gap left below the after
        // row.
        y = picture.axis(y - 12);
        y = picture.legend(y);
    }
    for (const std::string &line : detail_lines(inspection)) {
        // Audit lines other than "Audit: clean" get the problem class, which shows them in bold
        // red.
        const bool problem = line.rfind("Audit: ", 0) == 0 && line != "Audit: clean";
        y = picture.note(problem ? "note problem" : "note", line, 8, y);
    }
    return picture.finish(y + 10);
}

}  // namespace kest::kestsim
