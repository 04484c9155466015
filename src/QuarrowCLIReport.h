// The console report: the verdict and the figures for one output mode.
#pragma once

#include <cstdint>
#include <string>

#include "Measurement.h"
#include "QuarrowCLIOutput.h"

namespace quarrow {

// The report for outputMode 0 to 4; the usage text for any other value.
void WriteReport(LineOutput& out, std::int8_t outputMode, const std::string& sourceDir,
                 const std::string& targetDrive, const MeasurementResult& result);

}  // namespace quarrow
