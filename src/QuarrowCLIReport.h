// The console report: the verdict and the figures for one output mode.
#pragma once

#include <cstdint>
#include <string>

#include "MainUnit.h"
#include "QuarrowCLIOutput.h"

namespace quarrow {

// The report for ReturnValue 0 to 4; the usage text for any other value.
void WriteReport(LineOutput& out, std::int8_t ReturnValue, const std::string& SourceDir,
                 const std::string& TargetDrive, const MeasurementResult& result);

}  // namespace quarrow
