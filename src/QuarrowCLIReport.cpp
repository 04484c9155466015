#include "QuarrowCLIReport.h"

#include <string>

namespace quarrow {

namespace {

std::string NotLine(const std::string& drive) { return "SourceDir will NOT fit on " + drive + ": drive"; }
std::string WillLine(const std::string& drive) { return "SourceDir WILL fit on " + drive + ": drive"; }

}  // namespace

void WriteReport(LineOutput& out, std::int8_t ReturnValue, const std::string& SourceDir,
                 const std::string& TargetDrive, const MeasurementResult& result) {
    const bool fits = Fits(result);
    switch (ReturnValue) {
        case 0:
            return;
        case 1:
            if (!fits) out.WriteLine(NotLine(TargetDrive));
            return;
        case 2:
            if (fits) out.WriteLine(WillLine(TargetDrive));
            return;
        case 3:
            out.WriteLine(fits ? WillLine(TargetDrive) : NotLine(TargetDrive));
            return;
        case 4:
            out.WriteLine(std::to_string(result.DirCount) + " directories found");
            out.WriteLine(std::to_string(result.FileCount) + " files found");
            out.WriteLine(std::to_string(result.TotalBytes) + " total bytes in " + SourceDir);
            out.WriteLine(std::to_string(result.FreeBytes) + " free bytes on " + TargetDrive + ": drive");
            out.WriteLine(fits ? WillLine(TargetDrive) : NotLine(TargetDrive));
            return;
        default:
            ShowUsage(out);
            return;
    }
}

}  // namespace quarrow
