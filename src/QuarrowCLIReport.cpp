/*
 * Turns a measurement result into the console lines of one output mode. The verdict is taken once
 * from Fits, so the figures and the closing line of the verbose mode rest on the same result.
 * Lines go out through WriteLine, so a failed write ends the report with an I/O failure.
 */
#include "QuarrowCLIReport.h"

#include <string>

namespace quarrow {

namespace {

std::string NotLine(const std::string& drive) { return "SourceDir will NOT fit on " + drive + ": drive"; }
std::string WillLine(const std::string& drive) { return "SourceDir WILL fit on " + drive + ": drive"; }

}  // namespace

void WriteReport(LineOutput& out, std::int8_t outputMode, const std::string& sourceDir,
                 const std::string& targetDrive, const MeasurementResult& result) {
    const bool fits = Fits(result);
    switch (outputMode) {
        case 0:
            return;
        case 1:
            // No output in this mode means that the source fits.
            if (!fits) out.WriteLine(NotLine(targetDrive));
            return;
        case 2:
            if (fits) out.WriteLine(WillLine(targetDrive));
            return;
        case 3:
            out.WriteLine(fits ? WillLine(targetDrive) : NotLine(targetDrive));
            return;
        case 4:
            out.WriteLine(std::to_string(result.directories) + " directories found");
            out.WriteLine(std::to_string(result.files) + " files found");
            out.WriteLine(std::to_string(result.totalBytes) + " total bytes in " + sourceDir);
            out.WriteLine(std::to_string(result.freeBytes) + " free bytes on " + targetDrive + ": drive");
            out.WriteLine(fits ? WillLine(targetDrive) : NotLine(targetDrive));
            return;
        default:
            // Reached by negative modes too, such as the -1 that an argument of 255 becomes.
            ShowUsage(out);
            return;
    }
}

}  // namespace quarrow
