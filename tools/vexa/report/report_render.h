#pragma once
// The report's renderer: the model as one self-contained HTML page (summaries, a map per
// task with its legend, a chart per channel, the data the page's own script recolors and
// shows under the pointer) or one task's map as an SVG document. Nothing it writes loads
// anything from elsewhere.

#include <string>

#include "tools/vexa/report/report_model.h"

namespace vexa::report {

struct RenderOptions {
    std::string colorBy;      // the channel to color by first, when a task has it
    std::string generatedAt;  // ISO 8601 UTC, shown in the page's header
    std::string version;      // vexa's version text
};

// The map's size in CSS pixels (it scales down to the printed page).
inline constexpr double kMapWidth = 720;
inline constexpr double kMapHeight = 480;

std::string RenderHtml(const Report& report, const RenderOptions& options);
std::string RenderTaskSvg(const Task& task, const RenderOptions& options);

// Text for HTML and XML: &, <, >, " and ' escaped; control characters other than tab and
// line feeds dropped (XML cannot hold them).
std::string Escape(const std::string& text);
// A duration as "3 min 34 s", "2 h 05 min".
std::string FormatDuration(double seconds);
// A time as "2024-05-15 06:30:02" at the given offset from UTC in hours, with the offset
// named ("UTC", "UTC+02:00").
std::string FormatTime(double secondsSince1970, double offsetHours);
// A local time: "2024-05-15 08:30:02 local (UTC+02:00)".
std::string FormatLocalTime(double secondsSince1970, double offsetHours);

}  // namespace vexa::report
